// Opening a port on a real home router: network namespaces with a NAT router
// running Debian's miniupnpd (tests/router/home-router.sh), the computer at
// home driving a RouterPortMapper (korvel_mapper_side), another computer at
// home holding a port, and a machine outside. Checks that the mapping is in
// the router's rules while open and gone after close, after the program's
// exit and after SIGTERM; that the machine outside reaches the listener at
// home through the router's own outside address; that a taken port leads to
// another one that works; that a router with a private outside address and
// no router at all are told as such, without holding up the caller; and that
// the program itself (korvel_app_side), hosting, opens the port while it
// listens, chats encrypted with a copy outside that connects through it, and
// leaves no rule behind after Disconnect, quitting or SIGTERM; and that a
// broken or hostile UPnP router (hostile_router.py) is refused within bounds,
// answers from anything but the gateway ignored. Needs root, nftables,
// miniupnpd-nftables and python3; skipped, saying why, without them.

#include "support/ScriptRun.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Generous bounds for events.
constexpr int kScriptMs = 30000; // the namespaces up or down, a daemon started
constexpr int kEventMs = 30000;  // an outcome, a line received, a rule gone
constexpr int kEndMs = 10000;    // the side ending

const QString kScript = QStringLiteral(KORVEL_HOME_ROUTER_SCRIPT);
// What the router declares as its outside address: a label, never sent to.
const QString kDeclared = QStringLiteral("11.22.33.44");

ScriptRun runScript(const QString& function, const QStringList& args) {
    return runScriptFunction(kScript, function, args, kScriptMs, kEndMs);
}

bool installed(const char* tool) {
    const QString name = QString::fromLatin1(tool);
    return !QStandardPaths::findExecutable(name).isEmpty() ||
           !QStandardPaths::findExecutable(name,
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                .isEmpty();
}

// Empty when the namespaces can be made here, else why not.
QString unavailable() {
    if (geteuid() != 0)
        return QStringLiteral("needs root to make network namespaces");
    for (const char* tool :
         {"bash", "ip", "ss", "nft", "miniupnpd", "upnpc", "setsid", "tail", "python3"})
        if (!installed(tool))
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    const QString name = QStringLiteral("rt%1probe").arg(::getpid());
    QProcess probe;
    probe.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), name});
    const bool made = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
                      probe.exitCode() == 0;
    const QString why = QString::fromUtf8(probe.readAllStandardError()).trimmed();
    if (!made)
        return QStringLiteral("network namespaces cannot be made here: ") + why;
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("del"), name});
    return {};
}

// The computer at home: a korvel_mapper_side in PREFIX-h.
class Side {
public:
    Side(const QString& prefix, const QString& protocols)
        : Side(prefix, QStringLiteral("h"), {QStringLiteral(KORVEL_MAPPER_SIDE), protocols}) {}
    // command run in PREFIX-ns, offscreen when it has windows.
    Side(const QString& prefix, const QString& ns, const QStringList& command) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_output += m_process.readAllStandardOutput();
            qsizetype end = 0;
            while ((end = m_output.indexOf('\n')) >= 0) {
                lines.append(m_output.left(end));
                m_output.remove(0, end + 1);
            }
        });
        m_process.start(QStringLiteral("bash"),
                        QStringList{QStringLiteral("-c"),
                                    QStringLiteral(". \"$0\" && exec_in \"$@\""), kScript, prefix,
                                    ns} +
                            command);
    }
    ~Side() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kEndMs)) {
            m_process.kill();
            m_process.waitForFinished(kEndMs);
        }
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    void send(const QByteArray& line) { m_process.write(line + '\n'); }
    void closeInput() { m_process.closeWriteChannel(); }
    void terminate() { ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM); }
    bool waitEnded() {
        return m_process.waitForFinished(kEndMs) && m_process.exitStatus() == QProcess::NormalExit;
    }

    // The first line that starts with head, waiting for it; empty if none came.
    QByteArray waitLine(const QByteArray& head) {
        QByteArray found;
        const bool came = QTest::qWaitFor(
            [&] {
                for (const QByteArray& line : lines)
                    if (line.startsWith(head)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            kEventMs);
        return came ? found : QByteArray();
    }
    qsizetype indexOf(const QByteArray& head) const {
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (lines[i].startsWith(head))
                return i;
        return -1;
    }
    QByteArray all() const { return lines.join(" | "); }
    // The last line that starts with head; -1 if none.
    qsizetype lastIndexOf(const QByteArray& head) const {
        for (qsizetype i = lines.size() - 1; i >= 0; --i)
            if (lines[i].startsWith(head))
                return i;
        return -1;
    }
    bool exitedCleanly() const {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    QList<QByteArray> lines;

private:
    QProcess m_process;
    QByteArray m_output;
};

// The outcome line's words: kind, address, outside port.
QStringList outcomeWords(const QByteArray& line) {
    return QString::fromUtf8(line).split(QLatin1Char(' ')).mid(1, 3);
}

} // namespace

class TestHomeRouter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void mappedReachedAndRemoved_data();
    void mappedReachedAndRemoved();
    void renewed_data();
    void renewed();
    void privateOutside_data();
    void privateOutside();
    void noRouter();
    void programHostsOpenAndEndsClosed();
    void programChatsWithOutside_data();
    void programChatsWithOutside();
    void hostileRouter_data();
    void hostileRouter();

private:
    QString rules() { return runScript(QStringLiteral("home_router_rules"), {m_prefix}).out; }
    QString address(const char* link) {
        return runScript(QStringLiteral("home_router_addr"), {m_prefix, QString::fromLatin1(link)})
            .out;
    }
    bool daemon(const char* mode, QString* why) {
        const ScriptRun run =
            runScript(QStringLiteral("home_router_daemon"), {m_prefix, QString::fromLatin1(mode)});
        *why = run.err;
        return run.ok;
    }
    ScriptRun in(const char* ns, const QStringList& command) {
        return runScript(QStringLiteral("home_router_exec"),
                         QStringList{m_prefix, QString::fromLatin1(ns)} + command);
    }

    QString m_prefix = QStringLiteral("rt%1").arg(::getpid() % 1000000);
    bool m_up = false;
};

void TestHomeRouter::initTestCase() {
    // Takes the namespaces down once this process is gone, however it went.
    QProcess::startDetached(
        QStringLiteral("setsid"),
        {QStringLiteral("bash"), QStringLiteral("-c"),
         QStringLiteral("tail --pid=\"$1\" -f /dev/null; . \"$0\"; home_router_down \"$2\""),
         kScript, QString::number(::getpid()), m_prefix});
    m_up = true;
    const ScriptRun run = runScript(QStringLiteral("home_router_up"), {m_prefix});
    QVERIFY2(run.ok, qPrintable(run.err));
}

void TestHomeRouter::cleanupTestCase() {
    if (m_up)
        runScript(QStringLiteral("home_router_down"), {m_prefix});
    m_up = false;
}

void TestHomeRouter::mappedReachedAndRemoved_data() {
    QTest::addColumn<QString>("protocols");
    QTest::addColumn<bool>("taken");     // another computer at home holds port 1300
    QTest::addColumn<QString>("ending"); // close, quit (the program exits) or sigterm
    QTest::newRow("NAT-PMP, closed") << "natpmp" << false << "close";
    QTest::newRow("UPnP, SIGTERM") << "upnp" << false << "sigterm";
    QTest::newRow("NAT-PMP, port taken, quit") << "natpmp" << true << "quit";
    QTest::newRow("UPnP, port taken (718), closed") << "upnp" << true << "close";
    QTest::newRow("both, port taken, SIGTERM") << "both" << true << "sigterm";
}

void TestHomeRouter::mappedReachedAndRemoved() {
    QFETCH(QString, protocols);
    QFETCH(bool, taken);
    QFETCH(QString, ending);
    QString why;
    QVERIFY2(daemon("public", &why), qPrintable(why));
    const QString home = address("h");
    const QString outside = address("wan");
    const QString neighbourRule = QStringLiteral("dport 1300 dnat ip to %1:1300").arg(address("n"));
    if (taken) {
        const ScriptRun hold = in("n", {QStringLiteral("upnpc"), QStringLiteral("-a"), address("n"),
                                        QStringLiteral("1300"), QStringLiteral("1300"),
                                        QStringLiteral("TCP"), QStringLiteral("3600")});
        QVERIFY2(rules().contains(neighbourRule), qPrintable(hold.out + hold.err));
    }

    Side side(m_prefix, protocols);
    side.send("listen 1300");
    QVERIFY2(!side.waitLine("listening 1300").isEmpty(), side.all().constData());
    side.send("open 1300");
    const QByteArray line = side.waitLine("outcome ");
    const quint16 port = taken ? 1301 : 1300;
    QCOMPARE(outcomeWords(line),
             (QStringList{taken ? QStringLiteral("PortTaken") : QStringLiteral("Mapped"), kDeclared,
                          QString::number(port)}));
    qInfo("%s", line.constData());

    const QString ours = QStringLiteral("dport %1 dnat ip to %2:1300").arg(port).arg(home);
    QVERIFY2(rules().contains(ours), qPrintable(rules()));
    // The machine outside reaches the listener at home through the router's
    // own outside address.
    const QByteArray greeting = "hello-" + QByteArray::number(port);
    const ScriptRun peer = in("w", {QStringLiteral("timeout"), QStringLiteral("10"),
                                    QStringLiteral("bash"), QStringLiteral("-c"),
                                    QStringLiteral("exec 3<>\"/dev/tcp/$0/$1\" && echo \"$2\" >&3"),
                                    outside, QString::number(port), QString::fromLatin1(greeting)});
    QVERIFY2(peer.ok, qPrintable(peer.err));
    QVERIFY2(!side.waitLine("received " + greeting).isEmpty(), side.all().constData());

    if (ending == QLatin1String("close")) {
        side.send("close");
        QVERIFY2(!side.waitLine("closed").isEmpty(), side.all().constData());
    } else if (ending == QLatin1String("quit")) {
        side.closeInput();
        QVERIFY(side.waitEnded());
    } else {
        side.terminate();
        QVERIFY(side.waitEnded());
        QVERIFY2(side.indexOf("ended") >= 0, side.all().constData());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!rules().contains(ours), qPrintable(rules()), kEventMs);
    // What the other computer holds is not ours to remove.
    if (taken)
        QVERIFY2(rules().contains(neighbourRule), qPrintable(rules()));
}

void TestHomeRouter::renewed_data() {
    QTest::addColumn<QString>("protocols");
    QTest::addColumn<QString>("request"); // what the daemon logs for each request of ours
    QTest::newRow("NAT-PMP") << "natpmp"
                             << "NAT-PMP port mapping request : 1300->%1:1300 tcp lifetime=4s";
    QTest::newRow("UPnP")
        << "upnp"
        << "AddPortMapping: ext port 1300 to %1:1300 protocol TCP for: Korvel Chat leaseduration=4";
}

void TestHomeRouter::renewed() {
    QFETCH(QString, protocols);
    QFETCH(QString, request);
    QString why;
    QVERIFY2(daemon("public", &why), qPrintable(why));
    const QString home = address("h");
    const QString logged = request.arg(home);
    const qsizetype before =
        runScript(QStringLiteral("home_router_log"), {m_prefix}).out.count(logged);
    Side side(m_prefix, protocols);
    side.send("listen 1300");
    QVERIFY2(!side.waitLine("listening 1300").isEmpty(), side.all().constData());
    side.send("open 1300 4");
    QCOMPARE(outcomeWords(side.waitLine("outcome ")).value(0), QStringLiteral("Mapped"));
    // Asked again before the lease of 4 s ends, twice over.
    QTRY_VERIFY_WITH_TIMEOUT(
        runScript(QStringLiteral("home_router_log"), {m_prefix}).out.count(logged) >= before + 3,
        kEventMs);
    const QString ours = QStringLiteral("dport 1300 dnat ip to %1:1300").arg(home);
    QVERIFY2(rules().contains(ours), qPrintable(rules()));
    const ScriptRun peer = in(
        "w", {QStringLiteral("timeout"), QStringLiteral("10"), QStringLiteral("bash"),
              QStringLiteral("-c"),
              QStringLiteral("exec 3<>\"/dev/tcp/$0/1300\" && echo renewed >&3"), address("wan")});
    QVERIFY2(peer.ok, qPrintable(peer.err));
    QVERIFY2(!side.waitLine("received renewed").isEmpty(), side.all().constData());
    side.send("close");
    QVERIFY2(!side.waitLine("closed").isEmpty(), side.all().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(!rules().contains(ours), qPrintable(rules()), kEventMs);
}

void TestHomeRouter::privateOutside_data() {
    QTest::addColumn<QString>("protocols");
    QTest::newRow("NAT-PMP") << "natpmp";
    QTest::newRow("UPnP") << "upnp";
    QTest::newRow("both") << "both";
}

void TestHomeRouter::privateOutside() {
    QFETCH(QString, protocols);
    QString why;
    QVERIFY2(daemon("private", &why), qPrintable(why));
    Side side(m_prefix, protocols);
    side.send("open 1300");
    const QByteArray line = side.waitLine("outcome ");
    QCOMPARE(outcomeWords(line).value(0), QStringLiteral("PrivateOutside"));
    qInfo("%s", line.constData());
    QVERIFY2(!rules().contains(QStringLiteral("dnat")), qPrintable(rules()));
}

void TestHomeRouter::noRouter() {
    QString why;
    QVERIFY2(daemon("none", &why), qPrintable(why));
    Side side(m_prefix, QStringLiteral("both"));
    side.send("open 1300");
    side.send("ping");
    const QByteArray line = side.waitLine("outcome ");
    QCOMPARE(outcomeWords(line).value(0), QStringLiteral("NoRouter"));
    qInfo("%s", line.constData());
    // The caller's thread went on while the router was looked for: open()
    // returned and the next command was answered before the outcome came.
    QVERIFY2(side.indexOf("opened") >= 0 && side.indexOf("pong") >= 0 &&
                 side.indexOf("pong") < side.indexOf("outcome "),
             side.all().constData());
}

// The program, as main() runs it, hosting at home with the options as a first
// start leaves them: the port is open on the router while it listens, and the
// rule is gone once a SIGTERM has ended it.
void TestHomeRouter::programHostsOpenAndEndsClosed() {
    QString why;
    QVERIFY2(daemon("public", &why), qPrintable(why));
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    QFile ini(profile.filePath(QStringLiteral("Settings.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[KorvelChat]\r\nNickName=Ann\r\n"); // OpenPort missing: on
    ini.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral(". \"$0\" && exec_in \"$@\""), kScript,
                   m_prefix, QStringLiteral("h"), QStringLiteral(KORVEL_APP_SIDE),
                   QStringLiteral("1300"), profile.path(), QStringLiteral("host")});
    QVERIFY(program.waitForStarted(kEndMs));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += program.readAllStandardOutput()).contains("listening"),
                             kEventMs);

    const QString ours = QStringLiteral("dport 1300 dnat ip to %1:1300").arg(address("h"));
    QTRY_VERIFY2_WITH_TIMEOUT(rules().contains(ours), qPrintable(rules()), kEventMs);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(kEventMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(!rules().contains(ours), qPrintable(rules()), kEventMs);
}

// A settings folder for one copy of the program: encrypting, OpenPort
// missing (on).
bool writeProfile(const QTemporaryDir& folder, const QByteArray& settings) {
    QFile ini(folder.filePath(QStringLiteral("Settings.ini")));
    return folder.isValid() && ini.open(QIODevice::WriteOnly) &&
           ini.write("[KorvelChat]\r\n" + settings) > 0;
}

void TestHomeRouter::programChatsWithOutside_data() {
    QTest::addColumn<QString>("ending"); // how the host, listening again, stops
    QTest::newRow("Disconnect") << "button";
    QTest::newRow("quit") << "quit";
    QTest::newRow("SIGTERM") << "sigterm";
}

// The program hosting at home, taking encrypted clients only, and a copy of
// it outside that connects to the router's own outside address: they chat
// encrypted through the port the program opened. Taking the client ends the
// listening, and with it the mapping; listening again opens it again, and
// each way of stopping removes it.
void TestHomeRouter::programChatsWithOutside() {
    QFETCH(QString, ending);
    QString why;
    QVERIFY2(daemon("public", &why), qPrintable(why));
    QTemporaryDir hostProfile;
    QTemporaryDir peerProfile;
    QVERIFY(writeProfile(hostProfile, "NickName=Ann\r\nEncrypt=1\r\nEncryptedOnly=1\r\n"));
    QVERIFY(writeProfile(peerProfile, "NickName=Bob\r\nEncrypt=1\r\n"));
    const QString ours = QStringLiteral("dport 1300 dnat ip to %1:1300").arg(address("h"));

    Side host(m_prefix, QStringLiteral("h"),
              {QStringLiteral(KORVEL_APP_SIDE), QStringLiteral("1300"), hostProfile.path(),
               QStringLiteral("yes"), QStringLiteral("commands"), QStringLiteral("host")});
    QVERIFY2(!host.waitLine("listening").isEmpty(), host.all().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(rules().contains(ours), qPrintable(rules()), kEventMs);

    Side peer(m_prefix, QStringLiteral("w"),
              {QStringLiteral(KORVEL_APP_SIDE), QStringLiteral("1300"), peerProfile.path(),
               QStringLiteral("yes"), QStringLiteral("commands"),
               QStringLiteral("to=") + address("wan")});
    QVERIFY2(!host.waitLine("security EncryptedNotVerified").isEmpty(), host.all().constData());
    QVERIFY2(!peer.waitLine("security EncryptedNotVerified").isEmpty(), peer.all().constData());
    // Each side's line reaches the other once the peer's greeting is in.
    QTRY_VERIFY_WITH_TIMEOUT(host.indexOf("phase Connected") >= 0, kEventMs);
    peer.send("say hello from outside");
    QVERIFY2(!host.waitLine("chat hello from outside").isEmpty(), host.all().constData());
    host.send("say hello from home");
    QVERIFY2(!peer.waitLine("chat hello from home").isEmpty(), peer.all().constData());
    // Connected, the host listens no more: its port is closed on the router.
    QTRY_VERIFY2_WITH_TIMEOUT(!rules().contains(ours), qPrintable(rules()), kEventMs);

    host.send("button"); // Disconnect
    QTRY_VERIFY2_WITH_TIMEOUT(host.lastIndexOf("phase Idle") > host.indexOf("phase Connected"),
                              host.all().constData(), kEventMs);
    host.send("button"); // Listen
    QTRY_VERIFY2_WITH_TIMEOUT(host.lastIndexOf("phase Listening") > host.lastIndexOf("phase Idle"),
                              host.all().constData(), kEventMs);
    QTRY_VERIFY2_WITH_TIMEOUT(rules().contains(ours), qPrintable(rules()), kEventMs);

    if (ending == QLatin1String("button")) {
        host.send("button");
        QTRY_VERIFY2_WITH_TIMEOUT(host.lastIndexOf("phase Idle") >
                                      host.lastIndexOf("phase Listening"),
                                  host.all().constData(), kEventMs);
    } else {
        if (ending == QLatin1String("quit"))
            host.send("quit");
        else
            host.terminate();
        QVERIFY2(host.waitEnded(), host.all().constData());
        QVERIFY(host.exitedCleanly());
    }
    QTRY_VERIFY2_WITH_TIMEOUT(!rules().contains(ours), qPrintable(rules()), kEventMs);
}

void TestHomeRouter::hostileRouter_data() {
    QTest::addColumn<QString>("mode");      // how the control requests are answered
    QTest::addColumn<QString>("replyFrom"); // lan: the gateway; other: another address
    QTest::addColumn<QString>("control");   // where the description puts the control point
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reached"); // the last request the router hears; empty: none
    QTest::newRow("a router that maps") << "good"
                                        << "lan"
                                        << "lan"
                                        << "Mapped" << QByteArray("POST");
    QTest::newRow("an endless answer") << "huge"
                                       << "lan"
                                       << "lan"
                                       << "Refused" << QByteArray("POST");
    QTest::newRow("an answer that stops") << "slow"
                                          << "lan"
                                          << "lan"
                                          << "Refused" << QByteArray("POST");
    QTest::newRow("an answer that is not XML") << "malformed"
                                               << "lan"
                                               << "lan"
                                               << "Refused" << QByteArray("POST");
    QTest::newRow("the control point elsewhere") << "good"
                                                 << "lan"
                                                 << "other"
                                                 << "NoRouter" << QByteArray("GET");
    QTest::newRow("the search answered by another machine") << "good"
                                                            << "other"
                                                            << "other"
                                                            << "NoRouter" << QByteArray();
}

// A broken or hostile UPnP router (hostile_router.py) in place of miniupnpd:
// what it answers is refused within its bounds, the caller going on
// meanwhile; what does not come from the gateway is never asked.
void TestHomeRouter::hostileRouter() {
    QFETCH(QString, mode);
    QFETCH(QString, replyFrom);
    QFETCH(QString, control);
    QFETCH(QString, kind);
    QFETCH(QByteArray, reached);
    QString why;
    QVERIFY2(daemon("none", &why), qPrintable(why));
    const QString gateway = address("lan");
    // Another address on the router's inside link: not the gateway.
    const QString other = gateway.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".3");
    QVERIFY(in("r", {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("replace"),
                     other + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("lan0")})
                .ok);
    const auto pick = [&](const QString& which) {
        return which == u"lan" ? gateway : other;
    };
    {
        Side router(m_prefix, QStringLiteral("r"),
                    {QStringLiteral("python3"), QStringLiteral(KORVEL_HOSTILE_ROUTER), mode,
                     gateway, pick(replyFrom), pick(replyFrom), pick(control)});
        QVERIFY2(!router.waitLine("ready").isEmpty(), router.all().constData());
        {
            Side side(m_prefix, QStringLiteral("upnp"));
            side.send("open 1300");
            side.send("ping");
            const QByteArray line = side.waitLine("outcome ");
            QCOMPARE(outcomeWords(line).value(0), kind);
            qInfo("%s", line.constData());
            QVERIFY2(side.indexOf("pong") >= 0 && side.indexOf("pong") < side.indexOf("outcome "),
                     side.all().constData());
        }
        QVERIFY2(router.indexOf("searched") >= 0, router.all().constData());
        const qsizetype last = router.lastIndexOf("request ");
        QVERIFY2(reached.isEmpty() ? last < 0
                                   : router.lines.value(last).startsWith("request " + reached),
                 router.all().constData());
        router.terminate();
    }
    QVERIFY(in("r", {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("del"),
                     other + QStringLiteral("/24"), QStringLiteral("dev"), QStringLiteral("lan0")})
                .ok);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QString why = unavailable(); !why.isEmpty()) {
        std::fprintf(stderr, "SKIP: no home router in namespaces: %s\n", qPrintable(why));
        return 77;
    }
    TestHomeRouter test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_homerouter.moc"
