// Finding each other through real Avahi daemons: two machines (network
// namespaces on one bridge), each with its own system bus and avahi-daemon
// (tests/desktop/avahi-pair.sh). A host in one announces itself; a second
// host of the same name in the other is renamed after the collision; a client
// beside it finds both, with their IPv4 and link-local IPv6 addresses,
// connects to the first, and sees it withdrawn once connected. Each side is a
// korvel_discovery_side process. On a crowded network (hundreds of services
// of the chat's type) a host published last still shows to a client that was
// browsing all along. Needs root and Debian's
// dbus-daemon and avahi-daemon; skipped (exit status 77), saying why, where
// they cannot be had.

#include "support/NamespaceProbe.h"
#include "support/ScriptRun.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// Generous bounds for events.
constexpr int kScriptMs = 30000; // the pair up or down
constexpr int kEventMs = 15000;  // a publication, a host found or gone, a connection
constexpr int kEndMs = 5000;     // a side ending
// Services of the chat's type that crowd the network: far more than the host
// list holds, and than the bus lets one connection await answers for.
constexpr int kCrowd = 500;

// Runs one function of avahi-pair.sh with bash, the arguments passed as they are.
ScriptRun runScript(const QString& function, const QStringList& args) {
    return runScriptFunction(QStringLiteral(KORVEL_AVAHI_PAIR_SCRIPT), function, args, kScriptMs,
                             kEndMs);
}

// The two machines, taken down when this goes, and by a watcher process
// should the test itself be killed.
class Pair {
public:
    // Empty when a pair can be made here, else why not.
    static QString unavailable() {
        if (geteuid() != 0)
            return QStringLiteral("needs root to make network namespaces");
        for (const char* tool : {"bash", "ip", "unshare", "setsid", "mount", "tail", "dbus-daemon",
                                 "dbus-send", "avahi-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
                QStandardPaths::findExecutable(
                    QString::fromLatin1(tool),
                    {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                    .isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        }
        return networkNamespaceUnavailable(QStringLiteral("kd%1probe").arg(::getpid()));
    }

    Pair() : m_prefix(QStringLiteral("kd%1").arg(::getpid())) {}
    ~Pair() { down(); }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Empty on success, else why not.
    QString up() {
        // Takes the pair down once this process is gone, however it went.
        QProcess::startDetached(
            QStringLiteral("setsid"),
            {QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral("tail --pid=\"$1\" -f /dev/null; . \"$0\"; avahi_pair_down \"$2\""),
             QStringLiteral(KORVEL_AVAHI_PAIR_SCRIPT), QString::number(::getpid()), m_prefix});
        m_up = true;
        const ScriptRun run = runScript(QStringLiteral("avahi_pair_up"), {m_prefix});
        return run.ok ? QString() : QStringLiteral("avahi_pair_up failed: ") + run.err;
    }
    void down() {
        if (m_up)
            runScript(QStringLiteral("avahi_pair_down"), {m_prefix});
        m_up = false;
    }

    const QString& prefix() const { return m_prefix; }
    QString address(char side) const {
        return runScript(QStringLiteral("avahi_pair_addr"), {m_prefix, QString(QLatin1Char(side))})
            .out;
    }

private:
    QString m_prefix;
    bool m_up = false;
};

// One korvel_discovery_side inside a side's namespace, on its bus.
class Side {
public:
    Side(const Pair& pair, char side, const char* role, const QString& nick) {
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
                        {QStringLiteral("-c"), QStringLiteral(". \"$0\" && exec_side \"$@\""),
                         QStringLiteral(KORVEL_AVAHI_PAIR_SCRIPT), pair.prefix(),
                         QString(QLatin1Char(side)), QStringLiteral(KORVEL_DISCOVERY_SIDE),
                         QString::fromLatin1(role), nick});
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

    // Waits for a line; true when it came.
    bool waitLine(const QByteArray& line, int timeoutMs = kEventMs) {
        return QTest::qWaitFor([&] { return lines.contains(line); }, timeoutMs);
    }
    // The hosts as last listed.
    QStringList hosts() const {
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            if (!it->startsWith("hosts "))
                continue;
            QStringList out;
            for (const QByteArray& text : it->mid(6).split(','))
                if (!text.isEmpty())
                    out << QString::fromUtf8(QByteArray::fromBase64(text));
            return out;
        }
        return {};
    }
    // Waits until the list satisfies want.
    template <typename Want> bool waitHosts(Want want, int timeoutMs = kEventMs) {
        return QTest::qWaitFor([&] { return want(hosts()); }, timeoutMs);
    }

    QList<QByteArray> lines;

private:
    QProcess m_process;
    QByteArray m_output;
};

QByteArray published(const QString& name) {
    return "published " + name.toUtf8().toBase64();
}

} // namespace

class TestAvahiPair : public QObject {
    Q_OBJECT
private slots:
    void announcedFoundResolvedAndConnected();
    void crowdedNetworkStillShowsTheLastHost();
};

void TestAvahiPair::announcedFoundResolvedAndConnected() {
    Pair pair;
    if (const QString why = pair.up(); !why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no Avahi pair: ") + why));
    const QString addressA = pair.address('a');
    const QString addressB = pair.address('b');
    QVERIFY(!addressA.isEmpty() && !addressB.isEmpty());

    Side alice(pair, 'a', "host", QStringLiteral("alice"));
    QVERIFY2(alice.waitLine("phase Listening"), alice.lines.join('|').constData());
    QVERIFY2(alice.waitLine(published(QStringLiteral("alice"))), alice.lines.join('|').constData());
    // The other machine's user took the same nickname: its Avahi reports the
    // collision, and the service is published under the alternative name.
    Side other(pair, 'b', "host", QStringLiteral("alice"));
    QVERIFY2(other.waitLine(published(QStringLiteral("alice #2"))),
             other.lines.join('|').constData());

    Side bob(pair, 'b', "client", QStringLiteral("bob"));
    const QString first = QStringLiteral("alice (%1)").arg(addressA);
    const QString second = QStringLiteral("alice #2 (%1)").arg(addressB);
    const auto linkLocal = [](const QString& text) {
        return text.startsWith(QStringLiteral("alice (fe80:")) &&
               text.endsWith(QStringLiteral("%b0)"));
    };
    QVERIFY2(bob.waitHosts([&](const QStringList& hosts) {
        return hosts.contains(first) && hosts.contains(second) &&
               std::any_of(hosts.begin(), hosts.end(), linkLocal);
    }),
             qPrintable(bob.hosts().join(QStringLiteral(" | "))));

    // Connecting to what was found: the host stops announcing itself.
    bob.send("connect " + addressA.toUtf8());
    QVERIFY2(bob.waitLine("phase Connected"), bob.lines.join('|').constData());
    QVERIFY2(alice.waitLine("phase Connected"), alice.lines.join('|').constData());
    QVERIFY2(bob.waitHosts([&](const QStringList& hosts) {
        return !hosts.contains(first) && hosts.contains(second) &&
               std::none_of(hosts.begin(), hosts.end(), linkLocal);
    }),
             qPrintable(bob.hosts().join(QStringLiteral(" | "))));
}

void TestAvahiPair::crowdedNetworkStillShowsTheLastHost() {
    Pair pair;
    if (const QString why = pair.up(); !why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no Avahi pair: ") + why));
    const QString addressA = pair.address('a');
    QVERIFY(!addressA.isEmpty());
    const auto crowdOnly = [](const QStringList& hosts) {
        return std::all_of(hosts.begin(), hosts.end(), [](const QString& text) {
            return text.startsWith(QStringLiteral("crowd-"));
        });
    };

    // Browsing while the crowd comes: the list fills with it.
    Side bob(pair, 'b', "client", QStringLiteral("bob"));
    QVERIFY2(bob.waitLine("phase Idle"), bob.lines.join('|').constData());
    Side crowd(pair, 'a', "crowd", QString::number(kCrowd));
    QVERIFY2(crowd.waitLine("crowded " + QByteArray::number(kCrowd)),
             crowd.lines.join('|').constData());
    QVERIFY2(bob.waitHosts(
                 [&](const QStringList& hosts) { return hosts.size() >= 32 && crowdOnly(hosts); }),
             qPrintable(bob.hosts().join(QStringLiteral(" | "))));

    // The real host, published last, shows; the list stays bounded.
    Side alice(pair, 'a', "host", QStringLiteral("alice"));
    QVERIFY2(alice.waitLine(published(QStringLiteral("alice"))), alice.lines.join('|').constData());
    const QString shown = QStringLiteral("alice (%1)").arg(addressA);
    QVERIFY2(bob.waitHosts([&](const QStringList& hosts) { return hosts.contains(shown); }),
             qPrintable(bob.hosts().join(QStringLiteral(" | "))));
    // The list full, the host in it: nothing resolved after it pushes it out.
    QVERIFY2(bob.waitHosts([&](const QStringList& hosts) {
        return hosts.size() == 64 && hosts.contains(shown);
    }),
             qPrintable(bob.hosts().join(QStringLiteral(" | "))));
}

// Skipped as a whole, with the reason, where no pair can be made.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (const QString why = Pair::unavailable(); !why.isEmpty()) {
        std::printf("SKIP: no Avahi pair: %s\n", qPrintable(why));
        return 77;
    }
    TestAvahiPair test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_avahipair.moc"
