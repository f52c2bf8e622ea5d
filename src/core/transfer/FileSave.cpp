#include "core/transfer/FileSave.h"

#include "core/platform/Dialogs.h"

#include <QDir>
#include <QSaveFile>

namespace FileSave {

std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

bool writeWholeReported(Dialogs& dialogs, const QString& path, const QByteArray& bytes) {
    const std::optional<QString> failure = writeWhole(path, bytes);
    if (!failure)
        return true;
    dialogs.messageBox(failureText(path, *failure), Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
    return false;
}

QString failureText(const QString& path, const QString& reason) {
    return QStringLiteral("Could not save \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace FileSave
