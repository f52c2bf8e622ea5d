// The program itself, started as a user starts it, on an X server (Xvfb), says
// nothing on standard error: not without a session (no XDG_RUNTIME_DIR, no
// session bus, no sound server), nor with a session bus of its own.

#include "support/CopyProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

constexpr int kWaitMs = 30000;

} // namespace

class TestQuietStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nothingOnStandardError_data();
    void nothingOnStandardError();

private:
    QProcess m_x; // Xvfb
    QString m_display;
};

void TestQuietStart::initTestCase() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb)");
    // Xvfb picks a free display and writes its number on standard output.
    m_x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24")});
    QVERIFY(m_x.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(m_x.canReadLine() || m_x.state() == QProcess::NotRunning, kWaitMs);
    m_display = QStringLiteral(":") + QString::fromLatin1(m_x.readLine().trimmed());
    QVERIFY2(m_display.size() > 1, qPrintable(QString::fromLocal8Bit(m_x.readAllStandardError())));
}

void TestQuietStart::cleanupTestCase() {
    if (m_x.state() != QProcess::NotRunning) {
        m_x.terminate();
        m_x.waitForFinished(kWaitMs);
    }
}

void TestQuietStart::nothingOnStandardError_data() {
    QTest::addColumn<bool>("sessionBus");
    QTest::newRow("no session, no bus, no sound server") << false;
    QTest::newRow("a session bus and a runtime folder") << true;
}

void TestQuietStart::nothingOnStandardError() {
    QFETCH(bool, sessionBus);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess program;
    CopyProcess::prepare(program, home.path(), true);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = program.processEnvironment();
    for (const char* name :
         {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "XDG_CONFIG_HOME",
          "XDG_DATA_HOME", "QT_LOGGING_RULES", "KORVELCHAT_PROFILE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home.path());
    // Under AddressSanitizer, strict string checks take the X keyboard
    // library's strndup() of a name that fills its buffer exactly, without a
    // terminating zero, for an overflow: the rest of the checks stay on.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":strict_string_checks=0"));
    // Under the sanitizers, the list of leak reports suppressed (.ci/lsan.supp)
    // is no warning of the program's; a leak itself still shows.
    if (environment.contains(QStringLiteral("LSAN_OPTIONS")))
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           environment.value(QStringLiteral("LSAN_OPTIONS")) +
                               QStringLiteral(":print_suppressions=0"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess bus;
    const auto busEnds = qScopeGuard([&] {
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(kWaitMs);
        }
    });
    if (sessionBus) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed (Debian package dbus-daemon)");
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
        const QString address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--address=") + address});
        QVERIFY(bus.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + QStringLiteral("/bus")), kWaitMs);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    }
    program.setProcessEnvironment(environment);

    // A profile folder of its own; the first run makes the identity there
    // before it opens its windows.
    const QString profile = home.filePath(QStringLiteral("profile"));
    program.start(QStringLiteral(KORVEL_PROGRAM), {QStringLiteral("--profile"), profile});
    QVERIFY(program.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(profile + QStringLiteral("/Identity.pem")) ||
                                 program.state() == QProcess::NotRunning,
                             kWaitMs);
    QCOMPARE(program.state(), QProcess::Running);
    // Its windows are open once it answers a signal from its event loop.
    QVERIFY(::kill(pid_t(program.processId()), SIGTERM) == 0);
    QVERIFY(program.waitForFinished(kWaitMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
}

QTEST_GUILESS_MAIN(TestQuietStart)
#include "tst_quietstart.moc"
