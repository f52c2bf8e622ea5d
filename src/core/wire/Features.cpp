/*
 * Converts feature flags to the words a Hello carries and back, using one constant per flag for
 * both directions, and intersects two sides' flags.
 */
#include "core/wire/Features.h"

namespace {

constexpr char FileDataWord[] = "file-data";
constexpr char ResumeWord[] = "resume";
constexpr char FileCheckWord[] = "file-check";

} // namespace

QStringList Features::words() const {
    QStringList list;
    if (fileData)
        list << QString::fromLatin1(FileDataWord);
    if (resume)
        list << QString::fromLatin1(ResumeWord);
    if (fileCheck)
        list << QString::fromLatin1(FileCheckWord);
    return list;
}

// Order and repeats do not matter, and a missing word leaves its flag false. Matching is
// case-sensitive: "Resume" sets nothing.
Features Features::fromWords(const QStringList& words) {
    Features features;
    features.fileData = words.contains(QLatin1StringView(FileDataWord));
    features.resume = words.contains(QLatin1StringView(ResumeWord));
    features.fileCheck = words.contains(QLatin1StringView(FileCheckWord));
    return features;
}

Features Features::operator&(const Features& other) const {
    return {fileData && other.fileData, resume && other.resume, fileCheck && other.fileCheck};
}
