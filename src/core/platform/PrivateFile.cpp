/*
 * Wraps SafeFile for files that must stay private: reads ask for exposure to be mended and told,
 * writes ask for Private access. SafeFile's reasons lack a subject, such as "is a symbolic link",
 * so the path is put in front.
 */
#include "core/platform/PrivateFile.h"

#include "core/platform/SafeFile.h"
#include "core/platform/SystemCalls.h"

using SystemCalls::fail;
using SystemCalls::shown;

bool PrivateFile::read(const QString& path, qsizetype maxBytes, QByteArray* bytes, Found* found,
                       QString* error) {
    *found = Found();
    QString reason;
    switch (SafeFile::read(path, maxBytes, bytes, &reason, &found->exposed)) {
    case SafeFile::Found::Missing:
        return true;
    case SafeFile::Found::Read:
        found->exists = true;
        return true;
    case SafeFile::Found::Refused:
        break;
    }
    // Set on refusal too, so a caller can tell it from a missing file.
    found->exists = true;
    return fail(error, shown(path) + u' ' + reason);
}

bool PrivateFile::write(const QString& path, const QByteArray& bytes, QString* error) {
    QString reason;
    if (SafeFile::write(path, bytes, SafeFile::Access::Private, &reason))
        return true;
    return fail(error, shown(path) + u' ' + reason);
}
