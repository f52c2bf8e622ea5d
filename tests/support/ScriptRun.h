#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// What one function of a test's shell script gave: whether it ended well, and
// what it wrote.
struct ScriptRun {
    bool ok = false;
    QString out;
    QString err;
};

// Runs one function of script with bash, the arguments passed as they are. A
// run that has not ended within waitMs is killed (and given endMs to go).
inline ScriptRun runScriptFunction(const QString& script, const QString& function,
                                   const QStringList& args, int waitMs, int endMs) {
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral(". \"$0\" && ") + function + QStringLiteral(" \"$@\""),
                           script} +
                   args);
    const bool ended = bash.waitForFinished(waitMs);
    if (!ended) {
        bash.kill();
        bash.waitForFinished(endMs);
    }
    return ScriptRun{ended && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0,
                     QString::fromUtf8(bash.readAllStandardOutput()).trimmed(),
                     QString::fromUtf8(bash.readAllStandardError()).trimmed()};
}
