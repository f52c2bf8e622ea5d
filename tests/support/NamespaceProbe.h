#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Whether a named network namespace can be made here and a command run inside
// it: empty when so, else why not. name is used for the probe's namespace,
// deleted again at once. Running a command inside one (ip netns exec) needs /
// to be a mount point, which it is not inside a plain chroot.
inline QString networkNamespaceUnavailable(const QString& name) {
    const auto ip = [](const QStringList& arguments, QString* why) {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        const bool ok = process.waitForFinished(10000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        *why = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return ok;
    };
    QString why;
    if (!ip({QStringLiteral("netns"), QStringLiteral("add"), name}, &why))
        return QStringLiteral("network namespaces cannot be made here: ") + why;
    QString ignored;
    if (!ip({QStringLiteral("netns"), QStringLiteral("exec"), name, QStringLiteral("true")},
            &why)) {
        ip({QStringLiteral("netns"), QStringLiteral("del"), name}, &ignored);
        return QStringLiteral("no command can run inside a network namespace here (%1): / is "
                              "not a mount point, as in a chroot; run the tests under "
                              "'unshare -m' after 'mount --rbind ROOT ROOT' and chroot ROOT")
            .arg(why);
    }
    ip({QStringLiteral("netns"), QStringLiteral("del"), name}, &ignored);
    return {};
}
