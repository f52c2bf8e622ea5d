#pragma once

// A copy of the program started by a test in a process of its own.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>

#include <sys/prctl.h>

namespace CopyProcess {

// Sets process up to start a copy: its own temporary folder, offscreen
// windows, its errors on the test's, and the signals as a shell leaves them
// for a program it starts in the foreground. With dieWithTest, the copy is
// killed when the test process ends, however it ends.
inline void prepare(QProcess& process, const QString& tempFolder, bool dieWithTest = false) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tempFolder);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([dieWithTest] {
        sigset_t unblock;
        sigemptyset(&unblock);
        for (int number : {SIGTERM, SIGINT, SIGHUP}) {
            std::signal(number, SIG_DFL);
            sigaddset(&unblock, number);
        }
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
        if (dieWithTest)
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

} // namespace CopyProcess
