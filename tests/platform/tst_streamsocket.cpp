/*
 * Exercises StreamSocket over real loopback connections, from listening and accepting through data
 * transfer to closing and the failure cases. The conversation tests use a Pair, whose host gives
 * up its listener and accepts the client on the same object; bytes go out with SendData and are
 * taken with GetData when dataArrival fires. Whatever depends on the network is awaited while the
 * event loop runs, whereas effects a call must have at once are compared directly. Each test
 * builds its own sockets, so no state passes between them.
 */
#include "platform/StreamSocket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// A host that accepts the first request the way the program does (close the
// listener, then accept on the same socket), and a client connected to it.
struct Pair {
    StreamSocket host;
    StreamSocket client;

    // The request handler is connected before Listen, so no request can arrive unhandled.
    // LocalPort is read only after Listen, because port 0 lets the system choose the number. False
    // means that listening failed or that the two ends were not both Connected within qWaitFor's
    // default timeout.
    bool open() {
        QObject::connect(&host, &StreamSocket::connectionRequest, &host, [this](int id) {
            // The request arrives while the host is still Listening, so the listener has to go
            // before the same object can take the connection.
            if (host.State() != StreamSocket::Closed)
                host.Close();
            host.Accept(id);
        });
        host.SetLocalPort(0);
        if (!host.Listen())
            return false;
        client.Connect(QStringLiteral("127.0.0.1"), host.LocalPort());
        // Both ends are awaited, since the client can be Connected before the host has handled the
        // request.
        return QTest::qWaitFor([this] {
            return host.State() == StreamSocket::Connected &&
                   client.State() == StreamSocket::Connected;
        });
    }
};

// Everything that arrives on one side, gathered from its data events.
QByteArray gather(StreamSocket& socket, qsizetype expected) {
    QByteArray got;
    // Destroyed before got, which ends the connection; the handler holds references to locals and
    // must not run after the return.
    QObject context;
    QObject::connect(&socket, &StreamSocket::dataArrival, &context,
                     [&] { got += socket.GetData(); });
    // Picks up bytes whose dataArrival fired before the handler was connected.
    got += socket.GetData();
    // Surplus bytes are returned as well, so the caller's comparison catches them; after a timeout
    // the short result comes back with a warning.
    if (!QTest::qWaitFor([&] { return got.size() >= expected; }, 5000))
        qWarning("only %lld of %lld bytes arrived", qint64(got.size()), qint64(expected));
    return got;
}

} // namespace

class TestStreamSocket : public QObject {
    Q_OBJECT
private slots:
    void statesThroughAConversation();
    void dataBothWaysByteExact();
    void sendProgressAndCompletion();
    void peerCloseIsSeenAndLastBytesKept();
    void secondClientRefused();
    void listenOnTakenPortFails();
    void connectToClosedPortReportsReason();
    void closeStopsListening();
    void localIpIsIPv4();
};

void TestStreamSocket::statesThroughAConversation() {
    Pair pair;
    QCOMPARE(pair.host.State(), int(StreamSocket::Closed));
    QSignalSpy connected(&pair.client, &StreamSocket::connected);
    pair.host.SetLocalPort(0);
    // Does by hand what open() does, so that the state can be checked at the moment of the
    // request.
    QObject::connect(&pair.host, &StreamSocket::connectionRequest, &pair.host, [&](int id) {
        QCOMPARE(pair.host.State(), int(StreamSocket::Listening));
        pair.host.Close();
        pair.host.Accept(id);
    });
    QVERIFY(pair.host.Listen());
    QCOMPARE(pair.host.State(), int(StreamSocket::Listening));
    QVERIFY(pair.host.LocalPort() != 0);
    pair.client.Connect(QStringLiteral("127.0.0.1"), pair.host.LocalPort());
    // Must come before anything that runs the event loop, or the connection could already be
    // complete.
    QCOMPARE(pair.client.State(), int(StreamSocket::Connecting));
    QTRY_COMPARE(connected.size(), 1);
    QCOMPARE(pair.client.State(), int(StreamSocket::Connected));
    // Awaited separately: the system can complete the client's connection before the host accepts
    // it.
    QTRY_COMPARE(pair.host.State(), int(StreamSocket::Connected));
    QCOMPARE(pair.host.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(pair.client.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    pair.client.Close();
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
    QCOMPARE(pair.client.RemoteHostIP(), QString());
}

void TestStreamSocket::dataBothWaysByteExact() {
    Pair pair;
    QVERIFY(pair.open());
    QByteArray all;
    // Covers all 256 byte values, including zero, at which handling the data as a C string would
    // cut it short.
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QByteArray big;
    for (int i = 0; i < 4096; ++i)
        big += all; // 1 MiB of every byte value

    pair.client.SendData("[MESSAGE] Ann:hi");
    pair.client.SendData(all);
    // The tagged text is 16 bytes long. TCP keeps no boundaries between sends, so both are
    // compared as one run of 272 bytes.
    QCOMPARE(gather(pair.host, 16 + 256), QByteArray("[MESSAGE] Ann:hi") + all);

    pair.host.SendData(big);
    QCOMPARE(gather(pair.client, big.size()), big);
}

void TestStreamSocket::sendProgressAndCompletion() {
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy progress(&pair.client, &StreamSocket::sendProgress);
    QSignalSpy complete(&pair.client, &StreamSocket::sendComplete);
    const QByteArray data(3 * 1024 * 1024, 'x');
    pair.client.SendData(data);
    QObject drain;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &drain, [&] { pair.host.GetData(); });
    // One SendData call must give exactly one sendComplete, however many progress steps it takes.
    QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 10000);
    QVERIFY(!progress.isEmpty());
    // The running total reaches the whole string, and nothing is left to send.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(data.size()));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(0));
    qint64 previous = 0;
    for (const QList<QVariant>& p : progress) {
        // Starting from 0, each total must be strictly larger, so a report without new bytes or a
        // repeated one fails.
        QVERIFY(p.at(0).toLongLong() > previous);
        previous = p.at(0).toLongLong();
    }
    QCOMPARE(pair.client.BytesToWrite(), qint64(0));
}

void TestStreamSocket::peerCloseIsSeenAndLastBytesKept() {
    Pair pair;
    QVERIFY(pair.open());
    QSignalSpy closed(&pair.host, &StreamSocket::peerClosed);
    QByteArray got;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host,
                     [&] { got += pair.host.GetData(); });
    pair.client.SendData("[LEAVE] Ann");
    // Closing straight after sending must not discard bytes that are still on their way out.
    pair.client.Close();
    QTRY_COMPARE(closed.size(), 1);
    // Adds whatever the handler has not taken yet; bytes already taken are not returned twice.
    got += pair.host.GetData();
    QCOMPARE(got, QByteArray("[LEAVE] Ann"));
    // The peer's close leaves the host in Closing; only its own Close brings it to Closed.
    QCOMPARE(pair.host.State(), int(StreamSocket::Closing));
    pair.host.Close();
    QCOMPARE(pair.host.State(), int(StreamSocket::Closed));
}

void TestStreamSocket::secondClientRefused() {
    Pair pair;
    QVERIFY(pair.open());
    const quint16 port = pair.host.LocalPort();
    QTcpSocket intruder;
    QSignalSpy failed(&intruder, &QAbstractSocket::errorOccurred);
    // Created after open(), so the first client's request is not counted.
    QSignalSpy requests(&pair.host, &StreamSocket::connectionRequest);
    intruder.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(intruder.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(requests.size(), 0);
    // The conversation is untouched.
    pair.client.SendData("still here");
    QCOMPARE(gather(pair.host, 10), QByteArray("still here"));
}

void TestStreamSocket::listenOnTakenPortFails() {
    QTcpServer squatter;
    // No port is given, so the system picks a free one, which is then certainly taken.
    QVERIFY(squatter.listen(QHostAddress::Any));
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    socket.SetLocalPort(squatter.serverPort());
    QVERIFY(!socket.Listen());
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
    // The error must be emitted inside Listen itself, as nothing here waits for it.
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.first().at(1).toString().isEmpty());
}

void TestStreamSocket::connectToClosedPortReportsReason() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    // Releasing the port just obtained leaves a number on which nothing is listening.
    probe.close();
    StreamSocket socket;
    QSignalSpy errors(&socket, &StreamSocket::error);
    QSignalSpy connected(&socket, &StreamSocket::connected);
    socket.Connect(QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::ConnectionRefusedError));
    QVERIFY(
        errors.first().at(1).toString().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    // A failed attempt stays in Error until Close resets it.
    QCOMPARE(socket.State(), int(StreamSocket::Error));
    QCOMPARE(connected.size(), 0);
    socket.Close();
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
}

void TestStreamSocket::closeStopsListening() {
    StreamSocket socket;
    socket.SetLocalPort(0);
    QVERIFY(socket.Listen());
    // Read before Close, while the socket still holds the port.
    const quint16 port = socket.LocalPort();
    socket.Close();
    QCOMPARE(socket.State(), int(StreamSocket::Closed));
    QTcpSocket late;
    QSignalSpy failed(&late, &QAbstractSocket::errorOccurred);
    late.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestStreamSocket::localIpIsIPv4() {
    // Text that is not an address gives a QHostAddress of unknown protocol, so this also fails for
    // an empty or malformed result.
    const QHostAddress ip(StreamSocket::LocalIP());
    QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
}

QTEST_GUILESS_MAIN(TestStreamSocket)
#include "tst_streamsocket.moc"
