/*
 * Drives StreamSocket over real loopback connections and checks its states, the order of its
 * events, the exact bytes delivered, the figures it reports and the options it sets on the
 * system's socket. Many tests build a Pair, whose open() runs the path from Listen() through
 * connectionRequest and Accept() until both ends are connected; others set up a host or a bare Qt
 * socket by hand to stop at the states in between. Both ends live in one thread, so nothing moves
 * unless the event loop runs: each wait goes through a QTRY macro, qWaitFor, qWait or a spy's
 * wait. Checks that something did not happen therefore come after a wait, or they would prove
 * nothing.
 */
#include "core/platform/Log.h"
#include "core/platform/StreamSocket.h"
#include "support/TraceCapture.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace {

// A host that accepts the first request the way the program does (close the
// listener, then accept on the same socket), and a client connected to it.
struct Pair {
    StreamSocket host;
    StreamSocket client;
    quint16 port = 0; // where the host listened

    // Gives false when the listener cannot be set up or the two ends are not both connected within
    // qWaitFor's five seconds. Call it once for a Pair: a second call would connect the handler
    // again, and one request would then be accepted twice. Settings meant to hold from the start
    // of the connection go on host and client before this call.
    bool open(const QString& address = QStringLiteral("127.0.0.1")) {
        QObject::connect(&host, &StreamSocket::connectionRequest, &host, [this](int id) {
            if (host.State() != StreamSocket::Closed)
                host.Close();
            // The number stays good after Close(), which ends the listener but not the requests it
            // has already told of.
            host.Accept(id);
        });
        host.SetLocalPort(0);
        if (!host.Listen())
            return false;
        // With port 0 the system picks a free port, so the real number is known only once Listen()
        // has succeeded.
        port = host.LocalPort();
        if (port == 0)
            return false;
        client.Connect(address, port);
        // The client can be connected while its request still waits at the host, so the end of one
        // side's wait says nothing about the other.
        return QTest::qWaitFor([this] {
            return host.State() == StreamSocket::Connected &&
                   client.State() == StreamSocket::Connected;
        });
    }
};

// Everything that arrives on one side, gathered from its data events.
QByteArray gather(StreamSocket& socket, qsizetype expected) {
    // Returns as soon as at least the expected number of bytes is there. Any surplus is returned
    // too, so that the caller's comparison fails on it; a shortfall after five seconds is only
    // warned about here and fails in the same comparison.
    QByteArray got;
    // Bounds the life of the connection below. The handler writes to a local variable, so it must
    // be gone when this function returns; the context is destroyed before the bytes are, and takes
    // the connection with it.
    QObject context;
    QObject::connect(&socket, &StreamSocket::dataArrival, &context,
                     [&] { got += socket.GetData(); });
    // The bytes may have come, and their event been told, before the handler was connected.
    // Without this read the wait would run out on data that is already there.
    got += socket.GetData();
    if (!QTest::qWaitFor([&] { return got.size() >= expected; }, 5000))
        qWarning("only %lld of %lld bytes arrived", qint64(got.size()), qint64(expected));
    return got;
}

// A byte sequence in which a lost, doubled or swapped block shows. Byte i is i * 7 + i / 251, cut
// to eight bits: byte 0 is 0, byte 1 is 7, byte 250 is 1750 and so 214, byte 251 is 1758 and so
// 222. The slow second term makes bytes 256 apart differ (byte 256 is 1, not 0); the whole repeats
// only after 251 * 256 = 64256 bytes.
QByteArray pattern(qsizetype size) {
    // Left unset because the loop writes each byte before anything reads it.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A loopback port that takes one connection and then lets every further
// attempt hang: its accept queue holds one and nobody accepts.
class SilentPort {
public:
    // If any system call fails, m_port stays 0, which port() hands on to the test; the destructor
    // still closes a descriptor that was opened.
    SilentPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port asked for is 0 and bind() picks a free one; getsockname() then
        // writes the chosen port back into this same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Read by bind() as the size of the address, and both read and overwritten by
        // getsockname(), which is why it is a variable passed by pointer there.
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Takes the one place in the queue. The system completes this handshake by itself, without
        // an accept(), so the filler gets connected although nobody serves the port.
        m_filler.connectToHost(QHostAddress::LocalHost, m_port);
    }
    ~SilentPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, by which time the number might belong
    // to another socket.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    // The port, once its queue is full; 0 when it could not be set up.
    quint16 port() {
        // Until the filler is connected the queue still has its place free, and a test that
        // connected too early would get through instead of hanging.
        if (m_port == 0 || !QTest::qWaitFor([this] {
                return m_filler.state() == QAbstractSocket::ConnectedState;
            }))
            return 0;
        // Valid while this object lives: the destructor closes the listening descriptor, and from
        // then on the port refuses attempts instead of leaving them without an answer.
        return m_port;
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    // A member rather than a local, since its connection has to hold the queue's place for as long
    // as the test runs.
    QTcpSocket m_filler;
};

// Collects the socket's events in the order they come, marking those that come
// while a data handler is still running.
struct EventLog {
    QStringList events;
    // Set and put back by the test's own handler around its nested event loop; nothing here
    // changes it.
    bool inHandler = false;

    // The mark becomes part of the text, so an event told too early differs from the expected
    // "data" and a plain comparison of lists catches it.
    void add(const QString& event) {
        events << (inHandler ? event + QStringLiteral(" (nested)") : event);
    }
};

// In place of an error number: the address connects.
constexpr int kConnects = -2;

// Whether ::1 can be bound is taken as the answer. The probe listens on a port of the system's
// choice and frees it on return.
bool haveIPv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6);
}

// An IPv6 link-local address of this machine, with its zone; null when there is none.
QHostAddress linkLocalAddress() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    // The first match wins. Interfaces that are down or not running are passed over, because an
    // address on one of them could not be connected to.
    for (const QNetworkInterface& nic : interfaces) {
        if (!nic.flags().testFlag(QNetworkInterface::IsUp) ||
            !nic.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol && entry.ip().isLinkLocal())
                return entry.ip();
        }
    }
    return {};
}

// The connection a StreamSocket holds: the one socket of it that is connected.
int connectionDescriptor(StreamSocket& owner) {
    // Gives -1 when no socket is connected as well as when several are, so a caller can check for
    // a negative number alone. It finds the socket among the owner's QObject children, and so
    // depends on the connection's socket having the StreamSocket as an ancestor. The descriptor
    // stays the socket's own: callers may read options from it but must not close it.
    int fd = -1;
    const auto sockets = owner.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        if (fd >= 0)
            return -1; // more than one: which one is meant is not known
        fd = int(socket->socketDescriptor());
    }
    return fd;
}

// A failed call gives -1. None of the option values the tests expect is negative, so a failure
// here cannot pass for a match.
int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

} // namespace

// Qt Test runs each slot as a test, once for each row where a slot of the same name ending in
// _data supplies rows. No fields are shared: every test builds its own sockets, so they can run
// alone or in any order.
class TestStreamSocket : public QObject {
    Q_OBJECT
private slots:
    void statesThroughAConversation_data();
    void statesThroughAConversation();
    void dataBothWaysByteExact();
    void readsHeldStayAsTheyCame_data();
    void readsHeldStayAsTheyCame();
    void sendProgressAndCompletion();
    void peerCloseIsSeenAndLastBytesKept_data();
    void peerCloseIsSeenAndLastBytesKept();
    void closeInLastDataEndsIt();
    void closeSilencesTheOldConnection();
    void bytesArrivingDuringAHandlerAreAnnounced_data();
    void bytesArrivingDuringAHandlerAreAnnounced();
    void bytesSentBeforeAcceptAreAnnounced();
    void secondClientRefused();
    void requestsNotAcceptedAreDropped();
    void destroyedWithRequestWaiting();
    void readBufferBoundHoldsThePeerBack();
    void listenOnTakenPortFails();
    void connectToClosedPortReportsReason();
    void connectTimesOut_data();
    void connectTimesOut();
    void closeStopsListening();
    void closedSocketIsInert();
    void localIpIsIPv4();
    void normalizedHostAsTyped_data();
    void normalizedHostAsTyped();
    void connectToAddressAsTyped_data();
    void connectToAddressAsTyped();
    void linkInfoOfTheConnection();
    void deadLinkOptionsOnBothEnds_data();
    void deadLinkOptionsOnBothEnds();
    void traceTellsTheConnectionNeverItsBytes();
    void traceTellsWhyAConnectionFailed();
};

void TestStreamSocket::statesThroughAConversation_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("name looked up") << QStringLiteral("localhost");
}

void TestStreamSocket::statesThroughAConversation() {
    QFETCH(QString, address);
    // Pair::open() is not used here, since it runs straight through to the connected state and the
    // states on the way are what is checked.
    Pair pair;
    QCOMPARE(pair.host.State(), int(StreamSocket::Closed));
    QSignalSpy connected(&pair.client, &StreamSocket::connected);
    QSignalSpy hostConnected(&pair.host, &StreamSocket::connected);
    QSignalSpy errors(&pair.client, &StreamSocket::error);
    pair.host.SetLocalPort(0);
    QObject::connect(&pair.host, &StreamSocket::connectionRequest, &pair.host, [&](int id) {
        // A failing check leaves just this handler, not the test. The request then goes
        // unaccepted, and the wait for the host's Connected state below fails as well.
        QCOMPARE(pair.host.State(), int(StreamSocket::Listening));
        pair.host.Close();
        pair.host.Accept(id);
    });
    QVERIFY(pair.host.Listen());
    QCOMPARE(pair.host.State(), int(StreamSocket::Listening));
    QVERIFY(pair.host.LocalPort() != 0);
    pair.client.Connect(address, pair.host.LocalPort());
    // Read before the event loop has run again: Connect() must set the state itself and return
    // without waiting for an answer.
    QCOMPARE(pair.client.State(), int(StreamSocket::Connecting));
    QTRY_COMPARE(connected.size(), 1);
    QCOMPARE(pair.client.State(), int(StreamSocket::Connected));
    // Waited for separately, as the client can see its connection established before the host's
    // handler has accepted it.
    QTRY_COMPARE(pair.host.State(), int(StreamSocket::Connected));
    QVERIFY(errors.isEmpty());
    // The host learns of its client from the client's own words, not from an event.
    QCOMPARE(hostConnected.size(), 0);
    // The listener may take either family; the client is shown as a plain IPv4 address.
    if (address == QStringLiteral("127.0.0.1")) {
        QCOMPARE(pair.host.RemoteHostIP(), QStringLiteral("127.0.0.1"));
        QCOMPARE(pair.client.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    } else {
        // Either family may have been used after the lookup, so any loopback address is right.
        QVERIFY(QHostAddress(pair.host.RemoteHostIP()).isLoopback());
        QVERIFY(QHostAddress(pair.client.RemoteHostIP()).isLoopback());
    }
    pair.client.Close();
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
    // The peer's address goes with the connection: after Close() it is empty, not the last one
    // known.
    QCOMPARE(pair.client.RemoteHostIP(), QString());
}

void TestStreamSocket::dataBothWaysByteExact() {
    Pair pair;
    QVERIFY(pair.open());
    QByteArray all;
    // All 256 values, zero included, so that a text conversion or a stop at the first zero byte
    // would change the result.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QByteArray big;
    for (int i = 0; i < 4096; ++i)
        big += all; // 1 MiB of every byte value

    // Two sends may arrive as one piece or as several, as TCP keeps no boundaries. Only the joined
    // bytes are compared: 16 of text and 256 of the table.
    pair.client.SendData("[MESSAGE] Ann:hi");
    pair.client.SendData(all);
    QCOMPARE(gather(pair.host, 16 + 256), QByteArray("[MESSAGE] Ann:hi") + all);

    // The other direction, from the accepted end to the connecting one, with 4096 * 256 = 1048576
    // bytes.
    pair.host.SendData(big);
    QCOMPARE(gather(pair.client, big.size()), big);
}

void TestStreamSocket::readsHeldStayAsTheyCame_data() {
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<bool>("holdEach");
    QTest::newRow("large, then small, held") << QList<qsizetype>{600 * 1024, 10, 70000} << true;
    QTest::newRow("large, then small, let go") << QList<qsizetype>{600 * 1024, 10, 70000} << false;
    QTest::newRow("growing, held") << QList<qsizetype>{1, 4096, 1024 * 1024} << true;
}

// What one read gave stays as it came while later reads go on, whether the
// caller still holds it or has let go of it, and a later read never shows
// bytes of an earlier one.
void TestStreamSocket::readsHeldStayAsTheyCame() {
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(bool, holdEach);
    Pair pair;
    QVERIFY(pair.open());
    QList<QByteArray> sent, reads;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QByteArray piece = pattern(sizes[i] + 1).sliced(1);
        piece.fill(char('a' + i), std::min<qsizetype>(piece.size(), 3));
        sent << piece;
        pair.client.SendData(piece);
        QByteArray got;
        // The condition itself does the reading. It is evaluated again and again until the piece
        // is complete; an evaluation that finds nothing appends nothing.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QByteArray read = pair.host.GetData();
                // Appending through a view copies the bytes. Appending the array itself to an
                // empty one would share its storage, and the read would stay held even in the row
                // that is to let it go.
                got.append(QByteArrayView(read));
                if (holdEach && !read.isEmpty())
                    reads << read;
                return got.size() >= piece.size();
            }(),
            30000);
        QCOMPARE(got, piece);
    }
    // Compared only after the last read, when later reads have had their chance to disturb the
    // arrays still held from earlier ones.
    if (holdEach)
        QCOMPARE(reads.join(), sent.join());
}

void TestStreamSocket::sendProgressAndCompletion() {
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy progress(&pair.client, &StreamSocket::sendProgress);
    QSignalSpy complete(&pair.client, &StreamSocket::sendComplete);
    // A header and a file handed over back to back make one run of sending.
    const QByteArray header("[FILE] a.bin");
    const QByteArray data = pattern(3 * 1024 * 1024);
    // 12 bytes of header and 3145728 of data make a run of 3145740.
    const qint64 total = header.size() + data.size();
    pair.client.SendData(header);
    pair.client.SendData(data);
    // No event loop has run since the two sends, so the whole run still counts as waiting.
    QCOMPARE(pair.client.BytesToWrite(), total);
    QByteArray got;
    // Declared after the byte array, so it is destroyed first and the handler is disconnected
    // before the array it writes to is gone.
    QObject drain;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &drain,
                     [&] { got += pair.host.GetData(); });
    QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 10000);
    QVERIFY(!progress.isEmpty());
    // Every report adds up to the whole run, and the count only grows.
    qint64 previous = 0;
    // Strict growth means a report without new bytes would fail here, and the sum with the second
    // argument ties what is sent to what is left: at 1000000 sent, 2145740 must remain.
    for (const QList<QVariant>& p : std::as_const(progress)) {
        const qint64 sent = p.at(0).toLongLong();
        QVERIFY(sent > previous);
        QCOMPARE(sent + p.at(1).toLongLong(), total);
        previous = sent;
    }
    QCOMPARE(progress.last().at(0).toLongLong(), total);
    QCOMPARE(pair.client.BytesToWrite(), qint64(0));
    // Completion speaks of the sending side only. The last bytes may still be on their way to the
    // host's handler, hence a wait of its own.
    QTRY_COMPARE(got.size(), total);
    QCOMPARE(got, header + data);

    // The next run counts from the start again.
    progress.clear();
    // The spy on completion is not cleared, so the end of this second run shows as a count of 2.
    pair.client.SendData("[MESSAGE] Ann:done");
    QTRY_COMPARE(complete.size(), 2);
    // The text is 18 bytes long. A count carried on from the first run would give 3145758 here.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(18));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(0));
}

void TestStreamSocket::peerCloseIsSeenAndLastBytesKept_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("readOnArrival");
    // Size 0 means no filler in front: the 11 bytes of the last message are all that is sent.
    QTest::newRow("short, read as it comes") << 0 << true;
    QTest::newRow("short, left until the close") << 0 << false;
    // Far more than the system takes at once: Close() must let the rest go out.
    QTest::newRow("8 MiB queued when closing") << 8 * 1024 * 1024 << true;
}

void TestStreamSocket::peerCloseIsSeenAndLastBytesKept() {
    QFETCH(int, size);
    QFETCH(bool, readOnArrival);
    Pair pair;
    QVERIFY(pair.open());
    EventLog log;
    QByteArray got;
    // In the row that does not read on arrival the event is logged and the bytes stay where they
    // are, to be taken after the close.
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&] {
        log.add(QStringLiteral("data"));
        if (readOnArrival)
            got += pair.host.GetData();
    });
    QObject::connect(&pair.host, &StreamSocket::peerClosed, &pair.host,
                     [&] { log.add(QStringLiteral("closed")); });
    const QByteArray last = pattern(size) + "[LEAVE] Ann";
    pair.client.SendData(last);
    // Called right after SendData(), with no event loop in between, so bytes may still be queued
    // in the client at this moment.
    pair.client.Close();
    // The state changes at once, even though the queue is still going out behind it.
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
    QTRY_VERIFY_WITH_TIMEOUT(log.events.contains(QStringLiteral("closed")), 10000);
    // The bytes sent before the close are announced before it and can still be taken.
    QCOMPARE(log.events.last(), QStringLiteral("closed"));
    QCOMPARE(log.events.count(QStringLiteral("closed")), 1);
    // One data event at the least and the close: a close told without the bytes before it would
    // leave a single entry.
    QVERIFY(log.events.size() >= 2);
    // The peer's close does not bring the host to Closed. It stays in Closing, where its bytes can
    // still be read, until it calls Close() itself.
    QCOMPARE(pair.host.State(), int(StreamSocket::Closing));
    // Takes what is left. Where the handler has already read everything this adds nothing, so the
    // comparison holds for all rows.
    got += pair.host.GetData();
    QCOMPARE(got.size(), last.size());
    QCOMPARE(got, last);
    pair.host.Close();
    QCOMPARE(pair.host.State(), int(StreamSocket::Closed));
}

void TestStreamSocket::closeInLastDataEndsIt() {
    // The handler leaves bytes until the peer's close is known, then ends the
    // conversation on them: the close it has already dealt with is not told again.
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy closed(&pair.host, &StreamSocket::peerClosed);
    QByteArray got;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&] {
        // While the host is still Connected the bytes are left unread. The test depends on a data
        // event being told again once the peer's close is known, and the handler acts on that one.
        if (pair.host.State() != StreamSocket::Closing)
            return;
        got += pair.host.GetData();
        // Ends the connection from inside its own data event, before peerClosed would be told.
        pair.host.Close();
    });
    pair.client.SendData("[LEAVE] Ann");
    pair.client.Close();
    QTRY_COMPARE(got, QByteArray("[LEAVE] Ann"));
    QCOMPARE(pair.host.State(), int(StreamSocket::Closed));
    // Gives a peerClosed that was merely late the time to show; without the wait a count of 0
    // would mean little.
    QTest::qWait(50);
    QCOMPARE(closed.size(), 0);
}

void TestStreamSocket::closeSilencesTheOldConnection() {
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy data(&pair.client, &StreamSocket::dataArrival);
    QSignalSpy closed(&pair.client, &StreamSocket::peerClosed);
    QSignalSpy errors(&pair.client, &StreamSocket::error);
    // On the other end: it shows that the client's close has really reached the host, so that the
    // wait is not over before anything happened.
    QSignalSpy hostClosed(&pair.host, &StreamSocket::peerClosed);
    // Bytes on their way and the peer's own close come after the close here.
    pair.host.SendData(pattern(64 * 1024));
    // The event loop has not run since the host sent, so the client has told nothing of those
    // bytes yet and must stay silent about them from now on.
    pair.client.Close();
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
    QTRY_COMPARE(hostClosed.size(), 1);
    // The host's own close is the second thing that could wake the old connection of the client.
    pair.host.Close();
    QTest::qWait(50);
    QCOMPARE(data.size(), 0);
    QCOMPARE(closed.size(), 0);
    QCOMPARE(errors.size(), 0);
    // Bytes that reached the closed connection are not kept for a later read.
    QCOMPARE(pair.client.GetData(), QByteArray());
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
}

void TestStreamSocket::bytesArrivingDuringAHandlerAreAnnounced_data() {
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("more bytes") << false;
    QTest::newRow("more bytes, then the peer closes") << true;
}

void TestStreamSocket::bytesArrivingDuringAHandlerAreAnnounced() {
    // A data handler may open a message box, and with it a nested event loop;
    // what comes in meanwhile must still be announced once it has returned.
    QFETCH(bool, peerCloses);
    Pair pair;
    QVERIFY(pair.open());
    // Counts finished sends: the first message is one, and the second, sent from inside the
    // handler, makes two.
    QSignalSpy clientSent(&pair.client, &StreamSocket::sendComplete);
    EventLog log;
    QByteArray got;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&] {
        log.add(QStringLiteral("data"));
        got += pair.host.GetData();
        // Only the first data event goes on to run the nested loop; later ones just log and read,
        // so the handler does not nest without end.
        if (log.events.size() != 1)
            return;
        // Put back afterwards rather than set to false, so that the mark stays right whatever it
        // was on entry.
        const bool outer = log.inHandler;
        log.inHandler = true;
        pair.client.SendData("second");
        if (peerCloses)
            pair.client.Close();
        else if (!QTest::qWaitFor([&] { return clientSent.size() == 2; }))
            qWarning("the client did not send its second piece");
        QTest::qWait(100); // lets the host's socket take the bytes in
        log.inHandler = outer;
    });
    QObject::connect(&pair.host, &StreamSocket::peerClosed, &pair.host,
                     [&] { log.add(QStringLiteral("closed")); });
    pair.client.SendData("first");
    // Both entries without the nested mark: the second piece arrives during the first handler but
    // is told after it has returned. Told early it would read "data (nested)", never told it would
    // be missing.
    QStringList expected{QStringLiteral("data"), QStringLiteral("data")};
    if (peerCloses)
        expected << QStringLiteral("closed");
    // The whole list is compared, so the order counts too: the close comes after the announcement
    // of the bytes sent before it.
    QTRY_COMPARE(log.events, expected);
    QCOMPARE(got, QByteArray("firstsecond"));
}

void TestStreamSocket::bytesSentBeforeAcceptAreAnnounced() {
    // The client speaks as soon as it is connected, before the host has accepted.
    StreamSocket host;
    host.SetLocalPort(0);
    QList<int> requests;
    // The number is only noted, not accepted, so that the request stays waiting while the client's
    // bytes come in.
    QObject::connect(&host, &StreamSocket::connectionRequest, &host,
                     [&](int id) { requests << id; });
    QVERIFY(host.Listen());
    StreamSocket client;
    QObject::connect(&client, &StreamSocket::connected, &client,
                     [&] { client.SendData("[JOIN] Ann"); });
    QSignalSpy sent(&client, &StreamSocket::sendComplete);
    client.Connect(QStringLiteral("127.0.0.1"), host.LocalPort());
    QTRY_COMPARE(requests.size(), 1);
    // The client's bytes have been passed to the system, although nobody has accepted the
    // connection yet.
    QTRY_COMPARE(sent.size(), 1);
    QTest::qWait(50); // the waiting request takes the bytes in

    // Set up just before accepting, so the one event it counts cannot be from the time of waiting:
    // Accept() must cause the announcement of bytes that were there before it.
    QSignalSpy data(&host, &StreamSocket::dataArrival);
    host.Close();
    host.Accept(requests.first());
    // Checked without a wait: Accept() has to bring the host to Connected before it returns.
    QCOMPARE(host.State(), int(StreamSocket::Connected));
    QTRY_COMPARE(data.size(), 1);
    QCOMPARE(host.GetData(), QByteArray("[JOIN] Ann"));
}

void TestStreamSocket::secondClientRefused() {
    Pair pair;
    QVERIFY(pair.open());
    const quint16 port = pair.port;
    // The host closed its listener when it accepted, and still tells the port it listened on.
    QCOMPARE(pair.host.LocalPort(), port);
    QSignalSpy requests(&pair.host, &StreamSocket::connectionRequest);
    StreamSocket intruder;
    QSignalSpy failed(&intruder, &StreamSocket::error);
    QSignalSpy intruderConnected(&intruder, &StreamSocket::connected);
    intruder.Connect(QStringLiteral("127.0.0.1"), port);
    // Nobody listens any more, so the system refuses the attempt and the host hears nothing of it,
    // which the empty list of requests confirms.
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toInt(), int(QAbstractSocket::ConnectionRefusedError));
    QCOMPARE(intruder.State(), int(StreamSocket::Error));
    QCOMPARE(intruderConnected.size(), 0);
    QCOMPARE(requests.size(), 0);
    // The conversation is untouched.
    pair.client.SendData("still here");
    // Both directions are tried, as the refused attempt could in principle have disturbed either.
    QCOMPARE(gather(pair.host, 10), QByteArray("still here"));
    pair.host.SendData("and here");
    QCOMPARE(gather(pair.client, 8), QByteArray("and here"));
}

void TestStreamSocket::requestsNotAcceptedAreDropped() {
    StreamSocket host;
    host.SetLocalPort(0);
    QList<int> requests;
    QObject::connect(&host, &StreamSocket::connectionRequest, &host,
                     [&](int id) { requests << id; });
    QVERIFY(host.Listen());
    // Bare Qt sockets, so that a dropped request is seen directly as a disconnect at the far end.
    QTcpSocket first;
    QTcpSocket second;
    QSignalSpy firstGone(&first, &QAbstractSocket::disconnected);
    QSignalSpy secondGone(&second, &QAbstractSocket::disconnected);
    first.connectToHost(QHostAddress::LocalHost, host.LocalPort());
    QTRY_COMPARE(requests.size(), 1);
    // The second attempt starts only after the first has been told, which fixes the order of the
    // numbers in the list.
    second.connectToHost(QHostAddress::LocalHost, host.LocalPort());
    QTRY_COMPARE(requests.size(), 2);
    QVERIFY(requests.at(0) != requests.at(1));

    // Closing the listener keeps the requests already told; taking one drops the other.
    host.Close();
    QCOMPARE(host.State(), int(StreamSocket::Closed));
    // Accepting the older of the two shows that the number decides, not the order in which the
    // requests came.
    host.Accept(requests.at(0));
    QCOMPARE(host.State(), int(StreamSocket::Connected));
    QTRY_COMPARE(secondGone.size(), 1);
    // Checked after the second socket is gone, so a drop that hit both would have had time to
    // show.
    QCOMPARE(firstGone.size(), 0);

    first.write("[JOIN] Ann");
    QCOMPARE(gather(host, 10), QByteArray("[JOIN] Ann"));
    host.SendData("hello");
    QTRY_COMPARE(first.bytesAvailable(), qint64(5));
    QCOMPARE(first.readAll(), QByteArray("hello"));
}

void TestStreamSocket::destroyedWithRequestWaiting() {
    // On the heap, so the test can destroy it while the client is still connected.
    auto host = std::make_unique<StreamSocket>();
    host->SetLocalPort(0);
    QSignalSpy requests(host.get(), &StreamSocket::connectionRequest);
    QVERIFY(host->Listen());
    StreamSocket client;
    QSignalSpy closed(&client, &StreamSocket::peerClosed);
    client.Connect(QStringLiteral("127.0.0.1"), host->LocalPort());
    QTRY_COMPARE(requests.size(), 1);
    // The client counts as connected although its request was never accepted, so it has a
    // connection to lose.
    QTRY_COMPARE(client.State(), int(StreamSocket::Connected));
    // The waiting request must go with its host. If its socket outlived the host, the client would
    // hear nothing and the next wait would run out.
    host.reset();
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(client.State(), int(StreamSocket::Closing));
}

void TestStreamSocket::readBufferBoundHoldsThePeerBack() {
    constexpr qint64 bound = 64 * 1024;
    Pair pair;
    // Set before open(), so the bound has to carry over to the connection that is accepted later.
    pair.host.SetReadBufferSize(bound);
    QVERIFY(pair.open());
    qint64 mostHeld = 0;
    bool reading = false;
    QByteArray got;
    // The event's argument is the number of bytes held and unread; its largest value is what the
    // bound is measured by.
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&](qint64 held) {
        mostHeld = std::max(mostHeld, held);
        if (reading)
            got += pair.host.GetData();
    });
    QSignalSpy progress(&pair.client, &StreamSocket::sendProgress);
    // Far more than the system's buffers hold between the two ends.
    const QByteArray data = pattern(32 * 1024 * 1024);
    pair.client.SendData(data);
    // While the host takes nothing, it holds no more than the bound and the rest waits.
    QTRY_COMPARE(mostHeld, bound);
    QTest::qWait(100);
    QCOMPARE(mostHeld, bound);
    // The peer is held back by TCP's own flow control: with the host's buffers full the rest stays
    // queued in the client.
    QVERIFY(pair.client.BytesToWrite() > 0);

    reading = true;
    // The buffer is full, so the first room is made by hand here; after that the handler reads
    // with each event and keeps the flow going.
    got += pair.host.GetData();
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), data.size(), 20000);
    QCOMPARE(got, data);
    // The bound has to hold while the 32 MiB are drained too, not only while nothing is read.
    QCOMPARE(mostHeld, bound);
}

void TestStreamSocket::listenOnTakenPortFails() {
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::Any));
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    socket.SetLocalPort(squatter.serverPort());
    // Listen() reports the failure both ways before it returns: by its result and by the error
    // event counted below.
    QVERIFY(!socket.Listen());
    // A failed Listen() leaves the state Closed, unlike a failed connection, which leaves it in
    // Error.
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::AddressInUseError));
    QVERIFY(!errors.first().at(1).toString().isEmpty());

    // Nothing is left broken: the squatter still serves and a free port still works.
    QVERIFY(squatter.isListening());
    // The same object is used again without a Close(), as the failed attempt must leave nothing to
    // clean up.
    socket.SetLocalPort(0);
    QVERIFY(socket.Listen());
    QCOMPARE(socket.State(), int(StreamSocket::Listening));
    QVERIFY(socket.LocalPort() != squatter.serverPort());
    QCOMPARE(errors.size(), 1);
}

void TestStreamSocket::connectToClosedPortReportsReason() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Listening and closing again yields a port number that was free a moment ago and that nobody
    // serves now, so a connection to it is refused.
    probe.close();
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    QSignalSpy connected(&socket, &StreamSocket::connected);
    socket.Connect(QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::ConnectionRefusedError));
    QVERIFY(
        errors.first().at(1).toString().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    // The state stays in Error until Close() is called, which then brings it back to Closed.
    QCOMPARE(socket.State(), int(StreamSocket::Error));
    QCOMPARE(connected.size(), 0);
    socket.Close();
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
}

void TestStreamSocket::connectTimesOut_data() {
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("no answer") << false;
    QTest::newRow("closed before the limit") << true;
}

void TestStreamSocket::connectTimesOut() {
    QFETCH(bool, closeFirst);
    // Lives to the end of the test, since its destruction would close the port and turn the
    // silence into a refusal.
    SilentPort silent;
    const quint16 port = silent.port();
    QVERIFY(port != 0);
    StreamSocket socket;
    // Short enough to keep the test quick, and set before Connect() because the limit applies to
    // that attempt.
    socket.SetConnectTimeoutMs(200);
    QSignalSpy errors(&socket, &StreamSocket::error);
    QSignalSpy connected(&socket, &StreamSocket::connected);
    socket.Connect(QStringLiteral("127.0.0.1"), port);
    QCOMPARE(socket.State(), int(StreamSocket::Connecting));
    if (closeFirst) {
        socket.Close();
        QCOMPARE(socket.State(), int(StreamSocket::Closed));
        // Twice the limit of 200 ms: a timer that outlived Close() would have fired by now and
        // shown as an error.
        QTest::qWait(400);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(socket.State(), int(StreamSocket::Closed));
    } else {
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::SocketTimeoutError));
        QVERIFY(errors.first().at(1).toString().contains(QStringLiteral("timed out")));
        QCOMPARE(socket.State(), int(StreamSocket::Error));
        socket.Close();
        QCOMPARE(socket.State(), int(StreamSocket::Closed));
    }
    QCOMPARE(connected.size(), 0);
}

void TestStreamSocket::closeStopsListening() {
    StreamSocket socket;
    socket.SetLocalPort(0);
    QVERIFY(socket.Listen());
    // Taken while the listener is open, then used to try the same port after Close().
    const quint16 port = socket.LocalPort();
    socket.Close();
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
    QTcpSocket late;
    QSignalSpy failed(&late, &QAbstractSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestStreamSocket::closedSocketIsInert() {
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    QSignalSpy progress(&socket, &StreamSocket::sendProgress);
    // With no connection the bytes are dropped quietly: no error, no progress and nothing left
    // waiting, as the checks further down confirm.
    socket.SendData("[MESSAGE] Ann:nobody there");
    socket.Close();
    QCOMPARE(errors.size(), 0);
    // A request number that was never offered is refused, and nothing changes.
    socket.Accept(42);
    // The refusal is told as an error event, but the state stays Closed instead of turning to
    // Error.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
    QCOMPARE(socket.GetData(), QByteArray());
    QCOMPARE(socket.BytesToWrite(), qint64(0));
    QCOMPARE(socket.RemoteHostIP(), QString());
    QCOMPARE(progress.size(), 0);
}

void TestStreamSocket::localIpIsIPv4() {
    const QHostAddress ip(StreamSocket::LocalIP());
    QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
    // Loopback only when the machine has nothing else up.
    bool otherUp = false;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nic : interfaces) {
        if (!nic.flags().testFlag(QNetworkInterface::IsUp) ||
            !nic.flags().testFlag(QNetworkInterface::IsRunning))
            continue;
        // One IPv4 address that is not loopback, on an interface that is up and running, is
        // enough.
        for (const QNetworkAddressEntry& entry : nic.addressEntries())
            otherUp = otherUp || (entry.ip().protocol() == QAbstractSocket::IPv4Protocol &&
                                  !entry.ip().isLoopback());
    }
    // Holds in both directions: a loopback answer is wrong when there is something else, and any
    // other answer is wrong when there is nothing.
    QCOMPARE(ip.isLoopback(), !otherUp);
}

void TestStreamSocket::normalizedHostAsTyped_data() {
    QTest::addColumn<QString>("typed");
    // Where both columns of a row are the same, the text must come through untouched.
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv6 address") << "::1"
                                  << "::1";
    QTest::newRow("IPv6 in brackets") << "[::1]"
                                      << "::1";
    QTest::newRow("brackets and blanks") << "  [::1]  "
                                         << "::1";
    // Blanks are taken off twice, around the brackets and inside them.
    QTest::newRow("blanks inside the brackets") << "[ ::1 ]"
                                                << "::1";
    QTest::newRow("tab and newline") << "\t[::1]\n"
                                     << "::1";
    QTest::newRow("IPv4 with blanks") << " 127.0.0.1 "
                                      << "127.0.0.1";
    QTest::newRow("host name") << "localhost"
                               << "localhost";
    QTest::newRow("host name with blanks") << " chat.example.org "
                                           << "chat.example.org";
    // The zone is kept as text whether or not this machine has an interface of that name.
    QTest::newRow("zone") << "fe80::1%eth0"
                          << "fe80::1%eth0";
    QTest::newRow("zone in brackets") << "[fe80::1%eth0]"
                                      << "fe80::1%eth0";
    QTest::newRow("zone by number in brackets") << "[fe80::1%2]"
                                                << "fe80::1%2";
    QTest::newRow("mapped IPv4 in brackets") << "[::ffff:127.0.0.1]"
                                             << "::ffff:127.0.0.1";
    // Brackets belong to IPv6 addresses only; a port after them is not taken apart.
    QTest::newRow("port after brackets") << "[::1]:1300"
                                         << "[::1]:1300";
    // Brackets come off only around an IPv6 address, so here they stay and the text will later
    // fail as a host name.
    QTest::newRow("host name in brackets") << "[localhost]"
                                           << "[localhost]";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]"
                                      << "[127.0.0.1]";
    QTest::newRow("half a bracket") << "[::1"
                                    << "[::1";
    QTest::newRow("empty brackets") << "[]"
                                    << "[]";
    // Ends up empty, not as a blank that could be taken for a name.
    QTest::newRow("blanks only") << "   "
                                 << "";
}

void TestStreamSocket::normalizedHostAsTyped() {
    QFETCH(QString, typed);
    QFETCH(QString, host);
    QCOMPARE(StreamSocket::normalizedHost(typed), host);
}

void TestStreamSocket::connectToAddressAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("needsIPv6");
    // What the client then shows as its peer; empty when it must not connect.
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("errorNumber"); // when it must not connect

    // The value is outside Qt's own error numbers, where -1 already stands for an unknown error,
    // so no real error can be mistaken for it.
    const int none = kConnects;
    QTest::newRow("IPv6") << "::1" << true << "::1" << none;
    QTest::newRow("IPv6 in brackets") << "[::1]" << true << "::1" << none;
    QTest::newRow("IPv6 in brackets, blanks around") << "  [::1]  " << true << "::1" << none;
    QTest::newRow("IPv4, blanks around") << " 127.0.0.1 " << false << "127.0.0.1" << none;
    // The peer is empty although this row connects: the name may lead to either family, so the
    // test asks only for some loopback address.
    QTest::newRow("host name") << "localhost" << false << "" << none;
    // Loopback's zone is accepted and changes nothing: ::1 needs none.
    QTest::newRow("IPv6 with loopback's zone") << "::1%lo" << true << "::1" << none;
    QTest::newRow("IPv6 with loopback's zone, in brackets") << "[::1%lo]" << true << "::1" << none;
    // The top-level name "invalid" is reserved and never resolves, so the lookup fails on any
    // properly set up network.
    QTest::newRow("name that does not resolve")
        << "no-such-host.invalid" << false << "" << int(QAbstractSocket::HostNotFoundError);
    QTest::newRow("host name in brackets")
        << "[localhost]" << false << "" << int(QAbstractSocket::HostNotFoundError);

    // A zone that matters: a link-local address means nothing without it. Only a
    // machine with one on an interface that is up can show it (loopback has none).
    const QHostAddress linkLocal = linkLocalAddress();
    if (linkLocal.isNull())
        return;
    const QString zoned = linkLocal.toString();
    // The same address in its other spellings: without a zone, and with the interface's number for
    // its name. On an interface eth0 with number 2, fe80::1%eth0 becomes fe80::1 and fe80::1%2.
    QHostAddress bare = linkLocal;
    bare.setScopeId(QString());
    const QString index =
        QString::number(QNetworkInterface::interfaceIndexFromName(linkLocal.scopeId()));
    QTest::newRow("link-local, zone by name") << zoned << true << zoned << none;
    QTest::newRow("link-local, zone in brackets") << "[" + zoned + "]" << true << zoned << none;
    // Typed by number but shown by name: the peer expected is the spelling with the interface's
    // name.
    QTest::newRow("link-local, zone by number")
        << bare.toString() + "%" + index << true << zoned << none;
    // The system refuses it as an invalid argument, which Qt words as a refusal.
    QTest::newRow("link-local without its zone")
        << bare.toString() << true << "" << int(QAbstractSocket::ConnectionRefusedError);
}

void TestStreamSocket::connectToAddressAsTyped() {
    QFETCH(QString, typed);
    QFETCH(bool, needsIPv6);
    QFETCH(QString, peer);
    QFETCH(int, errorNumber);
    // Skips just the rows that need IPv6; the others still run on such a machine.
    if (needsIPv6 && !haveIPv6Loopback())
        QSKIP("this machine has no IPv6");
    StreamSocket host;
    QObject::connect(&host, &StreamSocket::connectionRequest, &host, [&](int id) {
        host.Close();
        host.Accept(id);
    });
    host.SetLocalPort(0);
    QVERIFY(host.Listen()); // every address of both families
    StreamSocket client;
    QSignalSpy errors(&client, &StreamSocket::error);
    QSignalSpy connected(&client, &StreamSocket::connected);
    client.Connect(typed, host.LocalPort());
    if (errorNumber != kConnects) {
        // A failing name lookup can take much longer than the usual five seconds, depending on the
        // resolver.
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 30000);
        QCOMPARE(errors.first().at(0).toInt(), errorNumber);
        QVERIFY(!errors.first().at(1).toString().isEmpty());
        QCOMPARE(client.State(), int(StreamSocket::Error));
        QCOMPARE(connected.size(), 0);
        // The listener heard nothing of the attempt: had a request come in, its handler would have
        // closed the listener.
        QCOMPARE(host.State(), int(StreamSocket::Listening));
        return;
    }
    QTRY_COMPARE(connected.size(), 1);
    QTRY_COMPARE(host.State(), int(StreamSocket::Connected));
    QCOMPARE(errors.size(), 0);
    if (peer.isEmpty())
        QVERIFY(QHostAddress(client.RemoteHostIP()).isLoopback());
    else
        QCOMPARE(client.RemoteHostIP(), peer);
    // A state alone does not show that the right peer was reached, so the text has to arrive at
    // this host.
    client.SendData("[JOIN] Ann");
    QCOMPARE(gather(host, 10), QByteArray("[JOIN] Ann"));
}

void TestStreamSocket::linkInfoOfTheConnection() {
    Pair pair;
    // Without a connection there is nothing to measure, and the result says so by its valid flag.
    QVERIFY(!pair.host.linkInfo().valid);
    QVERIFY(!pair.client.linkInfo().valid);
    QVERIFY(pair.open());
    // A few round trips, so that both ends have measured one.
    for (int i = 0; i < 3; ++i) {
        pair.client.SendData("ping");
        QCOMPARE(gather(pair.host, 4), QByteArray("ping"));
        pair.host.SendData("pong");
        QCOMPARE(gather(pair.client, 4), QByteArray("pong"));
    }
    // The connecting and the accepted end are asked alike, as each holds a socket of its own.
    for (StreamSocket* end : {&pair.client, &pair.host}) {
        const StreamSocket::LinkInfo info = end->linkInfo();
        QVERIFY(info.valid);
        QVERIFY2(info.rttUs > 0, QByteArray::number(info.rttUs));
        QVERIFY(info.rttVarUs >= 0);
        // Loopback answers in far less than a second, and the system waits at
        // least a little longer than the round trip before sending again.
        QVERIFY2(info.rttUs < 1000000, QByteArray::number(info.rttUs));
        QVERIFY2(info.rtoUs > info.rttUs, QByteArray::number(info.rtoUs));
        QVERIFY2(info.receiveSegmentBytes > 0, QByteArray::number(info.receiveSegmentBytes));
        QVERIFY(info.receiveSegmentBytes <= 65536);
    }
    // Each call asks again: the connection's end is seen at once.
    QSignalSpy hostClosed(&pair.host, &StreamSocket::peerClosed);
    pair.client.Close();
    QVERIFY(!pair.client.linkInfo().valid);
    QTRY_COMPARE(hostClosed.size(), 1);
    // The host is not closed yet, it has only seen the peer's close, and still gives no figures.
    QVERIFY(!pair.host.linkInfo().valid);
}

void TestStreamSocket::deadLinkOptionsOnBothEnds_data() {
    QTest::addColumn<int>("boundMs"); // -1: left as it comes
    QTest::addColumn<bool>("setWhileConnected");
    // The values expected in the system's socket. Where probing is on, idle + interval * probes
    // makes up the bound in whole seconds: 30 + 10 * 6 = 90, 3 + 1 * 7 = 10, 28800 + 9600 * 6 =
    // 86400.
    QTest::addColumn<int>("idleS");
    QTest::addColumn<int>("intervalS");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("userTimeoutMs");
    QTest::newRow("as it comes: 90 s") << -1 << false << 30 << 10 << 6 << 90000;
    QTest::newRow("3 s, for tests") << 3000 << false << 1 << 1 << 2 << 3000;
    QTest::newRow("10 s") << 10000 << false << 3 << 1 << 7 << 10000;
    // Keepalive counts in whole seconds, so 2500 ms leaves 1 + 1 * 1 = 2 seconds of probing, while
    // the user timeout takes the 2500 ms exactly.
    QTest::newRow("not whole seconds: probing stays within")
        << 2500 << false << 1 << 1 << 1 << 2500;
    QTest::newRow("a day") << 86400000 << false << 28800 << 9600 << 6 << 86400000;
    QTest::newRow("changed on a live connection") << 6000 << true << 2 << 1 << 4 << 6000;
    // No keepalive and no bound: the system's own behaviour.
    QTest::newRow("0: off") << 0 << false << 0 << 0 << 0 << 0;
    QTest::newRow("0 on a live connection: off") << 0 << true << 0 << 0 << 0 << 0;
}

void TestStreamSocket::deadLinkOptionsOnBothEnds() {
    QFETCH(int, boundMs);
    QFETCH(bool, setWhileConnected);
    QFETCH(int, idleS);
    QFETCH(int, intervalS);
    QFETCH(int, probes);
    QFETCH(int, userTimeoutMs);
    Pair pair;
    // A bound of -1 calls no setter at all, so that row checks the defaults. Set at this point,
    // the value has to reach sockets that do not exist yet.
    if (boundMs >= 0 && !setWhileConnected) {
        pair.host.SetDeadLinkTimeoutMs(boundMs);
        pair.client.SetDeadLinkTimeoutMs(boundMs);
    }
    QVERIFY(pair.open());
    if (setWhileConnected) {
        pair.host.SetDeadLinkTimeoutMs(boundMs);
        pair.client.SetDeadLinkTimeoutMs(boundMs);
    }
    const bool probing = idleS > 0;
    // A silent peer is given up after the idle time plus all the probes. For 2500 ms that is 2
    // against max(2, 2500 / 1000) = 2. The floor of 2 is the least that one idle second and one
    // probe a second later can take.
    if (probing) // found within the bound
        QVERIFY(idleS + intervalS * probes <= std::max(2, boundMs < 0 ? 90 : boundMs / 1000));
    // The names go into the failure message, which would not otherwise tell which end was wrong.
    const QList<std::pair<const char*, StreamSocket*>> ends{{"connected", &pair.client},
                                                            {"accepted", &pair.host}};
    for (const auto& [which, end] : ends) {
        const int fd = connectionDescriptor(*end);
        QVERIFY2(fd >= 0, which);
        QVERIFY2(intOption(fd, SOL_SOCKET, SO_KEEPALIVE) == (probing ? 1 : 0), which);
        // Compared in the rows with probing off too, where 0 means the system's own limit applies.
        QVERIFY2(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT) == userTimeoutMs, which);
        // With keepalive off the system still has values for the three options below, but they
        // have no effect and are not compared.
        if (!probing)
            continue;
        QVERIFY2(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE) == idleS, which);
        QVERIFY2(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL) == intervalS, which);
        QVERIFY2(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT) == probes, which);
    }
    // The connection itself is untouched.
    pair.client.SendData("still here");
    QCOMPARE(gather(pair.host, 10), QByteArray("still here"));
}

void TestStreamSocket::traceTellsTheConnectionNeverItsBytes() {
    // Set up before the connection is opened, because the lines about listening and connecting are
    // among those expected.
    TraceCapture trace(lcNetwork());
    Pair pair;
    QVERIFY(pair.open());
    const QString port = QString::number(pair.port);
    // What the two people typed, and a file's bytes.
    const QByteArray typed("[MESSAGE] Ann:my pass phrase is TulipQuartz93");
    const QByteArray answer("[MESSAGE] Bob:and mine MarbleOtter17");
    const QByteArray file = pattern(300000);
    pair.client.SendData(typed);
    QCOMPARE(gather(pair.host, typed.size()), typed);
    // One send of 36 + 300000 bytes, so the trace must speak of 300036 in a single line.
    pair.host.SendData(answer + file);
    QCOMPARE(gather(pair.client, answer.size() + file.size()), answer + file);
    QSignalSpy closed(&pair.host, &StreamSocket::peerClosed);
    pair.client.Close();
    // This waits for a signal from now on, not one already past. That works because the event loop
    // has not run since Close(), so the host cannot have told of it yet.
    QVERIFY(closed.wait(10000));

    // A user's report can tell who reached whom, over what link, and how much went.
    const QStringList expected = {
        QStringLiteral("listening on port ") + port,
        QStringLiteral("connection request 1 from 127.0.0.1:"),
        QStringLiteral("accepted connection request 1 from 127.0.0.1:"),
        QStringLiteral("connected to 127.0.0.1:") + port,
        QStringLiteral("the link's round trip "),
        QStringLiteral("sending %1 bytes").arg(typed.size()),
        QStringLiteral("received %1 new bytes").arg(typed.size()),
        QStringLiteral("sending %1 bytes").arg(answer.size() + file.size()),
        QStringLiteral("all sent: %1 bytes").arg(answer.size() + file.size()),
        QStringLiteral("closing the connection"),
        QStringLiteral("the peer closed the connection"),
    };
    // Each entry is a piece of a line. Those about the request end at the colon, since the
    // client's own port is chosen by the system. The order of the lines is not checked.
    for (const QString& event : expected)
        QVERIFY2(
            !trace.lineWith(event).isEmpty(),
            qPrintable(event + QStringLiteral(" missing from:\n") + trace.lines().join(u'\n')));
    // The round trip is the kernel's figure, in milliseconds, on both ends.
    QCOMPARE(trace.lines().filter(QStringLiteral("the link's round trip ")).size(), 2);

    // Never what was sent: no text, no file bytes, in any common spelling.
    const QString all = trace.lines().join(u'\n');
    // Sixteen bytes from inside the file stand for its contents, next to the words from the two
    // messages.
    for (const QByteArray& secret : {QByteArray("TulipQuartz93"), QByteArray("MarbleOtter17"),
                                     QByteArray("pass phrase"), file.mid(1000, 16)}) {
        // Latin-1 turns each byte into one character, so the file's binary bytes can be searched
        // for like text.
        QVERIFY2(!all.contains(QString::fromLatin1(secret)), secret.constData());
        QVERIFY(!all.contains(QString::fromLatin1(secret.toHex())));
        QVERIFY(!all.contains(QString::fromLatin1(secret.toBase64())));
    }
}

void TestStreamSocket::traceTellsWhyAConnectionFailed() {
    TraceCapture trace(lcNetwork());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    // Typed with blanks around it, so that the trace shows whether the cleaned address or the raw
    // text is reported.
    socket.Connect(QStringLiteral(" 127.0.0.1 "), port);
    QTRY_COMPARE(errors.size(), 1);
    const QString reason = errors.first().at(1).toString();
    QVERIFY(!reason.isEmpty());
    // Whom it tried (as it was connected to, blanks gone), and the system's own words.
    QVERIFY(
        !trace.lineWith(QStringLiteral("connecting to \"127.0.0.1\" port %1").arg(port)).isEmpty());
    const QString failed = trace.lineWith(QStringLiteral("connection failed"));
    // The reason in the trace has to be the very text given with the error event, so that the two
    // can be matched.
    QVERIFY2(failed.contains(reason), qPrintable(failed));
    QVERIFY(failed.contains(QString::number(int(QAbstractSocket::ConnectionRefusedError))));
}

// Supplies a main() with an event loop but no display, which is all that sockets need, so the
// tests also run on a machine without a screen.
QTEST_GUILESS_MAIN(TestStreamSocket)
#include "tst_streamsocket.moc"
