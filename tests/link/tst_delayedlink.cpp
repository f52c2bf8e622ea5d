// Two real copies of the program, each in a network namespace of its own,
// talking over a real link that delays each direction by 75 ms (give or take
// 15 ms) and loses 1 % of the packets (scripts/delayed-link.sh): a long
// conversation with big pastes and typed tags, a 10 MiB file, and a link cut in
// the middle of a conversation. Each copy is a korvel_link_side process,
// driven through its standard input and output. Needs root; skipped where
// network namespaces cannot be made.

#include "support/NamespaceProbe.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

namespace {

constexpr int kDelayMs = 75;
constexpr int kJitterMs = 15;
constexpr int kLossPercent = 1;

// Generous bounds for events, never verdicts on speed.
constexpr int kStartMs = 60000;    // a side's window up
constexpr int kAnswerMs = 30000;   // a command's answer
constexpr int kConnectMs = 30000;  // the connection made, the join seen
constexpr int kMessageMs = 60000;  // a message across, however big
constexpr int kFileMs = 360000;    // 10 MiB across (about 90 s at 120 KB/s)
constexpr int kDeadLinkMs = 10000; // the dead-link bound set for the cut
constexpr int kLostMs = 60000;     // the loss seen after the cut
constexpr int kScriptMs = 120000;  // a function of the link's script

QByteArray encode(const QString& text) {
    return text.toUtf8().toBase64();
}

QString decode(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromBase64(field));
}

// A text short enough for a failure message, with its invisible blanks shown.
QString brief(const QString& text) {
    QString shown = text.size() <= 120
                        ? text
                        : text.left(70) + QStringLiteral(" [...%1 chars...] ").arg(text.size()) +
                              text.right(30);
    shown.replace(QChar(0x00A0), QStringLiteral("<U+00A0>"));
    shown.replace(u'\t', QStringLiteral("<TAB>"));
    return u'"' + shown + u'"';
}

// Runs one function of scripts/delayed-link.sh with bash, the arguments passed
// as they are (never pasted into the command).
struct ScriptRun {
    bool ok = false;
    QString out;
    QString err;
};

ScriptRun runScript(const QString& function, const QStringList& args) {
    QProcess bash;
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"),
                           QStringLiteral(". \"$0\" && ") + function + QStringLiteral(" \"$@\""),
                           QStringLiteral(KORVEL_LINK_SCRIPT)} +
                   args);
    // The event loop keeps running, so the sides' output is still read.
    const bool ended =
        QTest::qWaitFor([&] { return bash.state() == QProcess::NotRunning; }, kScriptMs);
    if (!ended) {
        bash.kill();
        bash.waitForFinished(5000);
    }
    return ScriptRun{ended && bash.exitStatus() == QProcess::NormalExit && bash.exitCode() == 0,
                     QString::fromUtf8(bash.readAllStandardOutput()).trimmed(),
                     QString::fromUtf8(bash.readAllStandardError()).trimmed()};
}

// The link: namespaces PREFIX-a and PREFIX-b joined through PREFIX-m, taken
// down when this goes, and by a watcher process should the test itself be
// killed.
class Link {
public:
    // Empty when a link can be made here, else why not.
    static QString unavailable() {
        if (geteuid() != 0)
            return QStringLiteral("needs root to make network namespaces");
        for (const char* tool : {"bash", "ip", "vde_switch", "wirefilter", "setsid", "tail"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        }
        return networkNamespaceUnavailable(QStringLiteral("kl%1probe").arg(::getpid()));
    }

    explicit Link(const QString& name)
        : m_prefix(QStringLiteral("kl%1%2").arg(::getpid()).arg(name)) {}
    ~Link() { down(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Empty on success, else why not.
    QString up() {
        const ScriptRun run =
            runScript(QStringLiteral("delayed_link_up"),
                      {m_prefix, QString::number(kDelayMs), QString::number(kJitterMs),
                       QString::number(kLossPercent)});
        if (!run.ok)
            return QStringLiteral("delayed_link_up failed: ") + run.err;
        m_up = true;
        // Takes the link down once this process is gone, however it went.
        QProcess::startDetached(
            QStringLiteral("setsid"),
            {QStringLiteral("bash"), QStringLiteral("-c"),
             QStringLiteral("tail --pid=\"$1\" -f /dev/null; . \"$0\"; delayed_link_down \"$2\""),
             QStringLiteral(KORVEL_LINK_SCRIPT), QString::number(::getpid()), m_prefix});
        return {};
    }
    void down() {
        if (m_up)
            runScript(QStringLiteral("delayed_link_down"), {m_prefix});
        m_up = false;
    }
    // Every packet is lost from now on, both ways, without a word to either side.
    bool cut() { return runScript(QStringLiteral("delayed_link_cut"), {m_prefix}).ok; }

    QString ns(char side) const { return m_prefix + u'-' + QLatin1Char(side); }
    QString address(char side) const {
        return runScript(QStringLiteral("delayed_link_addr"),
                         {m_prefix, QString(QLatin1Char(side))})
            .out;
    }
    // As the other side reaches it, e.g. "fe80::1c2d:...%va".
    QString linkLocal(char side) const {
        return runScript(QStringLiteral("delayed_link_ll"), {m_prefix, QString(QLatin1Char(side))})
            .out;
    }

private:
    QString m_prefix;
    bool m_up = false;
};

// One copy of the program (korvel_link_side) inside a side's namespace.
class Side {
public:
    Side(const QString& ns, const QString& nick_) : nick(nick_) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { readOutput(); });
        m_process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns,
                                               QStringLiteral(KORVEL_LINK_SIDE), nick});
    }
    ~Side() {
        // The side ends when its input does.
        m_process.closeWriteChannel();
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // Sends one command and returns its answer ("ok ..." or "err ...").
    QByteArray ask(const QByteArray& command, int timeoutMs = kAnswerMs) {
        m_process.write(command + '\n');
        const bool answered = QTest::qWaitFor(
            [this] { return !m_answers.isEmpty() || m_process.state() == QProcess::NotRunning; },
            timeoutMs);
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        if (!answered)
            return "err no answer in time to: " + command.left(40);
        return "err the side has ended (exit code " + QByteArray::number(m_process.exitCode()) +
               ", " + m_process.errorString().toUtf8() + ") before answering " + command.left(40);
    }
    static bool ok(const QByteArray& answer) { return answer == "ok" || answer.startsWith("ok "); }

    QByteArray say(const QString& text) { return ask("say " + encode(text)); }
    // Waits until a transcript line is text (or, with prefix, starts with it).
    QByteArray waitFor(const QString& text, int timeoutMs, bool prefix = false) {
        return ask(QByteArray(prefix ? "wait prefix " : "wait line ") + encode(text) + ' ' +
                       QByteArray::number(timeoutMs),
                   timeoutMs + kAnswerMs);
    }
    // The transcript, line by line; empty when the side does not answer.
    QStringList lines() {
        const QByteArray answer = ask("lines");
        QStringList out;
        if (!answer.startsWith("ok "))
            return out;
        const int count = answer.mid(3).toInt();
        if (!QTest::qWaitFor([&] { return m_answers.size() >= count; }, kAnswerMs))
            return out;
        for (int i = 0; i < count; ++i)
            out.append(decode(m_answers.takeFirst()));
        return out;
    }
    // The Connect/Listen button's caption.
    QString caption() { return QString::fromUtf8(ask("state").split(' ').value(1)); }
    // Waits for an event line starting with start; returns the rest of it.
    std::optional<QByteArray> event(const QByteArray& start, int timeoutMs) {
        std::optional<QByteArray> found;
        // Ends early when the side has gone: found says which.
        (void)QTest::qWaitFor(
            [&] {
                for (const QByteArray& line : std::as_const(events)) {
                    if (line.startsWith(start)) {
                        found = line.mid(start.size());
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    // The boxes the program opened, as "KIND: text".
    QStringList boxes() const {
        QStringList out;
        for (const QByteArray& line : events) {
            if (!line.startsWith("event box "))
                continue;
            const QList<QByteArray> words = line.split(' ');
            out.append(QString::fromLatin1(words.value(2)) + QStringLiteral(": ") +
                       brief(decode(words.value(3))));
        }
        return out;
    }

    const QString nick;
    QList<QByteArray> events;

private:
    void readOutput() {
        m_output += m_process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = m_output.indexOf('\n')) >= 0) {
            QByteArray line = m_output.left(end);
            m_output.remove(0, end + 1);
            (line.startsWith("event ") ? events : m_answers).append(std::move(line));
        }
    }

    QProcess m_process;
    QByteArray m_output;
    QList<QByteArray> m_answers;
};

// Ana in side a, the client; Ben in side b, the host.
struct Pair {
    Side ana;
    Side ben;

    explicit Pair(const Link& link)
        : ana(link.ns('a'), QStringLiteral("Ana")), ben(link.ns('b'), QStringLiteral("Ben")) {}

    // Ben listens, Ana connects to address. Empty on success, else why not.
    QString connect(const QString& address, int deadLinkMs = 0) {
        for (Side* side : {&ana, &ben}) {
            if (!side->event("event ready", kStartMs))
                return side->nick + QStringLiteral(" has not started");
        }
        QByteArray answer = ben.ask("host");
        if (!Side::ok(answer))
            return QStringLiteral("Ben cannot listen: ") + QString::fromUtf8(answer);
        if (deadLinkMs > 0) {
            const QByteArray set = "deadlink " + QByteArray::number(deadLinkMs);
            if (!Side::ok(ana.ask(set)) || !Side::ok(ben.ask(set)))
                return QStringLiteral("the dead-link bound cannot be set");
        }
        answer = ana.ask("connect " + encode(address));
        if (!Side::ok(answer))
            return QStringLiteral("Ana cannot connect: ") + QString::fromUtf8(answer);
        answer = ben.waitFor(QStringLiteral("*** Ana has joined the chat."), kConnectMs);
        if (!Side::ok(answer))
            return QStringLiteral("Ben did not see Ana join: ") + QString::fromUtf8(answer);
        answer = ana.waitFor(QStringLiteral("*** Connected"), kConnectMs);
        if (!Side::ok(answer))
            return QStringLiteral("Ana is not connected: ") + QString::fromUtf8(answer);
        return {};
    }
};

// The status lines of a conversation's start; every other line is a chat line.
const QStringList kStartLines = {
    QString(), QStringLiteral("*** Waiting for connection..."), QStringLiteral("*** Connecting..."),
    QStringLiteral("*** Connected"), QStringLiteral("*** Ana has joined the chat.")};

// A 100 KiB paste without a line break, different for each paste; with
// extras, characters of two to four bytes among the words, and with tags,
// typed tags too.
QString paste(int number, const QString& nick, bool extras, bool tags) {
    QString text = QStringLiteral("paste %1 from %2:").arg(number).arg(nick);
    for (int word = 0; text.size() < 100 * 1024; ++word) {
        text += QStringLiteral(" w%1.%2").arg(number).arg(word, 5, 10, QLatin1Char('0'));
        if (extras && word % 500 == 250)
            text += QString::fromUtf8(" caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac "
                                      "\xf0\x9f\x98\x80");
        if (tags && word % 1000 == 750)
            text += QStringLiteral(" [MESSAGE] Ben:fake [LEAVE] Ana [SENDFILE] 3_x.txt");
    }
    return text;
}

// Texts typed with the protocol's tags in them: all are chat text.
QStringList typedTags(const QString& own, const QString& peer) {
    const QString nbsp(QChar(0x00A0));
    return {
        QStringLiteral("to quit it sends [LEAVE] and an offer is [SENDFILE] 5_a.txt ok"),
        QStringLiteral("[JOIN] x"),
        QStringLiteral("[MESSAGE] y"),
        QStringLiteral("[SENDFILE_Y] "),
        QStringLiteral("[SENDFILE_N] "),
        QStringLiteral("[ERR_NICKINUSE] "),
        QStringLiteral("[LEAVE] ") + own,
        QStringLiteral("[SENDFILE] 12_notes.txt"),
        QStringLiteral("[MESSAGE] ") + peer + QStringLiteral(":a line never sent"),
        QStringLiteral("[MESSAGE]") + nbsp + QStringLiteral("y"),
        QStringLiteral("[JOIN]") + nbsp + own,
        QStringLiteral("[LEAVE]") + nbsp,
        QStringLiteral("it ends in a tag [MESSAGE]"),
        QStringLiteral("[MESSAGE]"),
        QStringLiteral("[SENDFILE_Y] [SENDFILE_N] [ERR_NICKINUSE] [JOIN] ") + peer,
        QStringLiteral("[[JOIN] ]"),
    };
}

// One message of the conversation: who types it, and whether they first wait
// to see the other's last message (a reply) or type straight on.
struct Said {
    int from = 0; // 0 Ana, 1 Ben
    QString text;
    bool reply = false;
};

// 200 messages in turns of one to four, the two sides' turns sometimes
// crossing: ten 100 KiB pastes, short lines (some with characters beyond
// ASCII) and, with tags, about one in six typed with tags.
QList<Said> conversationScript(bool withTags) {
    const QString nicks[2] = {QStringLiteral("Ana"), QStringLiteral("Ben")};
    const QStringList tags[2] = {typedTags(nicks[0], nicks[1]), typedTags(nicks[1], nicks[0])};
    const int turnLengths[] = {1, 2, 1, 3, 1, 1, 2, 4, 1, 2};
    int counts[2] = {0, 0};
    int pastes = 0;
    QList<Said> script;
    for (int turn = 0; script.size() < 200; ++turn) {
        const int from = turn % 2;
        const int length = turnLengths[turn % std::size(turnLengths)];
        for (int i = 0; i < length && script.size() < 200; ++i) {
            const int n = counts[from]++;
            const int index = int(script.size());
            QString text;
            if (index % 20 == 10) {
                text = paste(pastes, nicks[from], pastes % 3 == 1, withTags && pastes % 2 == 0);
                ++pastes;
            } else if (withTags && n % 6 == 2 && n / 6 < tags[from].size()) {
                text = tags[from].at(n / 6);
            } else {
                text = QStringLiteral("%1, line %2:").arg(nicks[from]).arg(n);
                for (int k = 0; k < (n * 37) % 23; ++k)
                    text += k % 7 == 3 ? QString::fromUtf8(" na\xc3\xafve \xe2\x82\xac")
                                       : QStringLiteral(" word");
            }
            script.append({from, text, i == 0 && turn % 3 != 1});
        }
    }
    return script;
}

// What one side's transcript shows: the peer's messages in order, and every
// line that is neither a chat line nor a status line of the start.
struct Shown {
    QStringList fromPeer;
    QStringList unexpected;
};

Shown shownIn(const QStringList& lines, const QString& own, const QString& peer) {
    Shown shown;
    const QString ownStart = own + QStringLiteral(":\t");
    const QString peerStart = peer + QStringLiteral(":\t");
    for (const QString& line : lines) {
        if (line.startsWith(peerStart))
            shown.fromPeer.append(line.mid(peerStart.size()));
        else if (!line.startsWith(ownStart) && !kStartLines.contains(line))
            shown.unexpected.append(line);
    }
    return shown;
}

// How what was shown differs from what was typed; empty when it does not.
QStringList differences(const QString& who, const QStringList& typed, const QStringList& shown) {
    QStringList out;
    const qsizetype common = std::min(typed.size(), shown.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (typed.at(i) != shown.at(i)) {
            out.append(QStringLiteral("%1: message %2 of the peer's %3 typed %4, shown %5")
                           .arg(who)
                           .arg(i)
                           .arg(typed.size())
                           .arg(brief(typed.at(i)), brief(shown.at(i))));
            break;
        }
    }
    if (typed.size() != shown.size())
        out.append(QStringLiteral("%1: %2 of the peer's messages typed, %3 shown%4")
                       .arg(who)
                       .arg(typed.size())
                       .arg(shown.size())
                       .arg(shown.size() > typed.size()
                                ? QStringLiteral("; the first extra: ") + brief(shown.at(common))
                                : QString()));
    return out;
}

// A file of size bytes that no compression or pattern helps with, the same each run.
bool writeFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    quint64 state = 0x9E3779B97F4A7C15ull;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        if (file.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

QByteArray sha256(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace

class TestDelayedLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void conversation_data();
    void conversation();
    void connectByAddress_data();
    void connectByAddress();
    void fileCrosses();
    void lostLink();

private:
    std::unique_ptr<Link> m_link;
    QString m_hostAddress;   // Ben's, in side b
    QString m_hostLinkLocal; // Ben's IPv6 link-local address, zone and all, seen from side a
};

void TestDelayedLink::initTestCase() {
    const QString why = Link::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no delayed link: ") + why));
    m_link = std::make_unique<Link>(QStringLiteral("s"));
    const QString failed = m_link->up();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    m_hostAddress = m_link->address('b');
    QVERIFY(!m_hostAddress.isEmpty());
    m_hostLinkLocal = m_link->linkLocal('b');
}

void TestDelayedLink::cleanupTestCase() {
    m_link.reset();
}

void TestDelayedLink::conversation_data() {
    QTest::addColumn<bool>("withTags");
    QTest::newRow("lines and 100 KiB pastes") << false;
    QTest::newRow("typed tags among them") << true;
}

// Both type at once, in turns that sometimes cross: every message the peer
// typed is shown once, whole, in order, as typed; tags typed in the text are
// text; nothing is ignored, no box opens, and the conversation is still up.
void TestDelayedLink::conversation() {
    QFETCH(bool, withTags);
    Pair pair(*m_link);
    const QString failed = pair.connect(m_hostAddress);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    const QList<Said> script = conversationScript(withTags);
    Side* sides[2] = {&pair.ana, &pair.ben};
    QStringList typed[2];
    QStringList problems;
    QElapsedTimer clock;
    clock.start();
    for (const Said& said : script) {
        Side& side = *sides[said.from];
        const int peer = 1 - said.from;
        if (said.reply && !typed[peer].isEmpty()) {
            const QByteArray answer = side.waitFor(
                sides[peer]->nick + QStringLiteral(":\t") + typed[peer].last(), kMessageMs);
            if (!Side::ok(answer)) {
                problems.append(QStringLiteral("%1 waiting for %2's message %3: %4")
                                    .arg(side.nick, sides[peer]->nick)
                                    .arg(typed[peer].size() - 1)
                                    .arg(QString::fromUtf8(answer)));
                break;
            }
        }
        const QByteArray answer = side.say(said.text);
        if (!Side::ok(answer)) {
            problems.append(QStringLiteral("%1 saying message %2: %3")
                                .arg(side.nick)
                                .arg(typed[said.from].size())
                                .arg(QString::fromUtf8(answer)));
            break;
        }
        typed[said.from].append(said.text);
    }
    // Each waits to see the other's last message.
    for (int from = 0; from < 2 && problems.isEmpty(); ++from) {
        Side& reader = *sides[1 - from];
        const QByteArray answer = reader.waitFor(
            sides[from]->nick + QStringLiteral(":\t") + typed[from].last(), kMessageMs);
        if (!Side::ok(answer))
            problems.append(QStringLiteral("%1 waiting for %2's last message: %3")
                                .arg(reader.nick, sides[from]->nick, QString::fromUtf8(answer)));
    }
    qInfo("%lld messages typed in %lld ms", static_cast<long long>(script.size()),
          static_cast<long long>(clock.elapsed()));

    for (int reader = 0; reader < 2; ++reader) {
        Side& side = *sides[reader];
        const Side& peer = *sides[1 - reader];
        const Shown shown = shownIn(side.lines(), side.nick, peer.nick);
        problems += differences(side.nick, typed[1 - reader], shown.fromPeer);
        for (const QString& line : shown.unexpected.mid(0, 8))
            problems.append(side.nick + QStringLiteral(" shows ") + brief(line));
        for (const QString& box : side.boxes())
            problems.append(side.nick + QStringLiteral(" was asked ") + box);
        const QString caption = side.caption();
        if (caption != u"Disconnect")
            problems.append(side.nick +
                            QStringLiteral(": the conversation is over, the button says ") +
                            caption);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void TestDelayedLink::connectByAddress_data() {
    QTest::addColumn<QString>("address"); // Ben's, as Ana types it
    QTest::newRow("IPv4") << m_hostAddress;
    QTest::newRow("IPv6 link-local with the zone") << m_hostLinkLocal;
}

// Ana reaches Ben by the address typed, and a line crosses each way.
void TestDelayedLink::connectByAddress() {
    QFETCH(QString, address);
    QVERIFY2(!address.isEmpty(), "the link has no such address");
    Pair pair(*m_link);
    const QString failed = pair.connect(address);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(pair.ana.say(QStringLiteral("hello by ") + address), QByteArray("ok"));
    QCOMPARE(pair.ben.waitFor(QStringLiteral("Ana:\thello by ") + address, kMessageMs),
             QByteArray("ok"));
    QCOMPARE(pair.ben.say(QStringLiteral("hello back")), QByteArray("ok"));
    QCOMPARE(pair.ana.waitFor(QStringLiteral("Ben:\thello back"), kMessageMs), QByteArray("ok"));
}

// A 10 MiB file crosses byte for byte, offered, accepted and saved, while a
// message each way goes on: the receiver's arrives during the file, the
// sender's right after it.
void TestDelayedLink::fileCrosses() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sent = dir.filePath(QStringLiteral("sent.bin"));
    const QString saved = dir.filePath(QStringLiteral("saved.bin"));
    QVERIFY(writeFile(sent, 10 * 1024 * 1024));

    Pair pair(*m_link);
    const QString failed = pair.connect(m_hostAddress);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(pair.ben.ask("accept " + encode(saved)), QByteArray("ok"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pair.ana.ask("offer " + encode(sent)), QByteArray("ok"));
    QCOMPARE(pair.ana.say(QStringLiteral("said while the file goes out")), QByteArray("ok"));
    QCOMPARE(pair.ben.say(QStringLiteral("said while the file comes in")), QByteArray("ok"));

    const std::optional<QByteArray> savedAt = pair.ben.event("event saved ", kFileMs);
    qInfo("10 MiB offered, sent and saved in %lld ms", static_cast<long long>(clock.elapsed()));
    QVERIFY2(savedAt, qPrintable(QStringLiteral("not saved; Ana was asked: ") +
                                 pair.ana.boxes().join(QStringLiteral("; ")) +
                                 QStringLiteral("; Ben was asked: ") +
                                 pair.ben.boxes().join(QStringLiteral("; "))));
    QCOMPARE(decode(*savedAt), saved);
    QVERIFY(pair.ana.event("event send-finished", kAnswerMs));
    QCOMPARE(QFileInfo(saved).size(), QFileInfo(sent).size());
    QCOMPARE(sha256(saved), sha256(sent));

    QCOMPARE(pair.ana.waitFor(QStringLiteral("Ben:\tsaid while the file comes in"), kMessageMs),
             QByteArray("ok"));
    QCOMPARE(pair.ben.waitFor(QStringLiteral("Ana:\tsaid while the file goes out"), kMessageMs),
             QByteArray("ok"));
    // The offer's confirmation, the question and the save dialog, nothing else.
    QCOMPARE(pair.ana.boxes().size(), 1);
    QCOMPARE(pair.ben.boxes().size(), 2);
    QCOMPARE(pair.ana.caption(), QStringLiteral("Disconnect"));
    QCOMPARE(pair.ben.caption(), QStringLiteral("Disconnect"));
}

// The link goes silent in the middle of a conversation, Ana with a message in
// flight, Ben idle: both tell the connection lost within the dead-link bound
// and their button is back to Connect and Listen.
void TestDelayedLink::lostLink() {
    // A link of its own: the cut is for good.
    Link link(QStringLiteral("c"));
    const QString notUp = link.up();
    QVERIFY2(notUp.isEmpty(), qPrintable(notUp));
    Pair pair(link);
    const QString failed = pair.connect(link.address('b'), kDeadLinkMs);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(pair.ana.say(QStringLiteral("are you there?")), QByteArray("ok"));
    QCOMPARE(pair.ben.waitFor(QStringLiteral("Ana:\tare you there?"), kMessageMs),
             QByteArray("ok"));
    QCOMPARE(pair.ben.say(QStringLiteral("yes")), QByteArray("ok"));
    QCOMPARE(pair.ana.waitFor(QStringLiteral("Ben:\tyes"), kMessageMs), QByteArray("ok"));

    QVERIFY(link.cut());
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(pair.ana.say(QStringLiteral("lost in the cut")), QByteArray("ok"));
    const QString lost = QStringLiteral("*** Connection lost: ");
    QCOMPARE(pair.ana.waitFor(lost, kLostMs, true), QByteArray("ok"));
    qInfo("Ana told the loss %lld ms after the cut", static_cast<long long>(clock.elapsed()));
    QCOMPARE(pair.ben.waitFor(lost, kLostMs, true), QByteArray("ok"));
    qInfo("Ben told the loss %lld ms after the cut", static_cast<long long>(clock.elapsed()));
    QCOMPARE(pair.ana.caption(), QStringLiteral("Connect"));
    QCOMPARE(pair.ben.caption(), QStringLiteral("Listen"));
}

QTEST_GUILESS_MAIN(TestDelayedLink)
#include "tst_delayedlink.moc"
