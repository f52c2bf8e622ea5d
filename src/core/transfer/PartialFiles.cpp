#include "core/transfer/PartialFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

namespace PartialFiles {

namespace {

constexpr char kPrefix[] = "korvelchat-";
constexpr char kSuffix[] = ".part";

// Whether the process may exist. Only a plain "no such process" says it does not;
// a process of another user (EPERM) exists.
bool mayRun(qint64 pid) {
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

} // namespace

QString templateIn(const QDir& folder) {
    return folder.filePath(QLatin1StringView(kPrefix) +
                           QString::number(QCoreApplication::applicationPid()) +
                           QStringLiteral("-XXXXXX") + QLatin1StringView(kSuffix));
}

bool parseName(const QString& name, qint64* pid) {
    // The pid as the system writes it (no sign, no leading zero), then the six
    // letters or digits QTemporaryFile put for the X's.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QLatin1StringView(kPrefix) + QStringLiteral("([1-9][0-9]{0,9})-[A-Za-z0-9]{6}") +
        QRegularExpression::escape(QLatin1StringView(kSuffix))));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    const qint64 number = match.captured(1).toLongLong();
    if (number > INT_MAX) // no process has it
        return false;
    if (pid)
        *pid = number;
    return true;
}

QStringList removeLeftovers(const QDir& folder) {
    QStringList removed;
    const QStringList names = folder.entryList(
        {QLatin1StringView(kPrefix) + QStringLiteral("*") + QLatin1StringView(kSuffix)},
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    const uid_t me = ::geteuid();
    for (const QString& name : names) {
        qint64 pid = 0;
        if (!parseName(name, &pid) || pid == QCoreApplication::applicationPid() || mayRun(pid))
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        struct stat info = {};
        // lstat: a link is looked at itself, never at what it points to.
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me)
            continue;
        if (::unlink(path.constData()) == 0)
            removed.append(name);
    }
    return removed;
}

} // namespace PartialFiles
