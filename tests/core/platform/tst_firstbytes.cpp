#include "core/platform/FirstBytes.h"
#include "core/platform/FirstBytesWatcher.h"
#include "core/platform/Identity.h"
#include "core/platform/TlsSetup.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using Kind = FirstBytes::Kind;
using Outcome = FirstBytesWatcher::Outcome;

namespace {

// A listener that keeps each accepted connection's descriptor untouched, as
// the host does before it decides between TLS and plain.
class RawServer : public QTcpServer {
public:
    QList<qintptr> descriptors;
    ~RawServer() override {
        for (const qintptr fd : descriptors)
            ::close(int(fd));
    }
    // Hands the descriptor over: the caller now owns it.
    qintptr take() { return descriptors.takeFirst(); }

protected:
    void incomingConnection(qintptr descriptor) override { descriptors.append(descriptor); }
};

// A client connected to a RawServer on loopback, and the host's descriptor.
struct Link {
    RawServer server;
    QTcpSocket client;
    qintptr host = -1;

    bool open() {
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(30000))
            return false;
        if (server.descriptors.isEmpty() && !server.waitForNewConnection(30000))
            return false;
        host = server.descriptors.first();
        return true;
    }
    void send(const QByteArray& bytes) {
        client.write(bytes);
        client.flush();
    }
    // The host's peek, again until count bytes are there or the peer has
    // ended (a generous bound, for a busy machine). False when neither came.
    bool peekUntil(qsizetype count, QByteArray* bytes, bool* ended = nullptr) {
        bool gone = false;
        const bool came = QTest::qWaitFor(
            [&] {
                QString error;
                if (!FirstBytes::peek(host, 64, bytes, &gone, &error))
                    qWarning("peek failed: %s", qPrintable(error));
                return bytes->size() >= count || gone;
            },
            30000);
        if (ended)
            *ended = gone;
        return came;
    }
};

int lowWaterMark(qintptr descriptor) {
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(int(descriptor), SOL_SOCKET, SO_RCVLOWAT, &value, &size);
    return value;
}

// The watcher's one outcome, waited for.
struct Watch {
    std::unique_ptr<FirstBytesWatcher> watcher;
    std::unique_ptr<QSignalSpy> spy;
    Watch(qintptr descriptor, int timeoutMs)
        : watcher(std::make_unique<FirstBytesWatcher>(descriptor, timeoutMs)),
          spy(std::make_unique<QSignalSpy>(watcher.get(), &FirstBytesWatcher::finished)) {}
    bool wait() { return !spy->isEmpty() || spy->wait(30000); }
    Outcome outcome() const { return spy->first().at(0).value<Outcome>(); }
};

} // namespace

class tst_FirstBytes : public QObject {
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void overARealConnection_data();
    void overARealConnection();
    void loneHandshakeByteWaitsForMore();
    void peerEndsBeforeSaying();
    void failedDescriptor();
    void watcher_data();
    void watcher();
    void watcherLoneByteThenSilence();
    void watcherEnded();
    void watcherHandsOnToTls();
};

void tst_FirstBytes::classify_data() {
    QTest::addColumn<QByteArray>("seen");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("nothing yet") << QByteArray() << Kind::NeedMore;
    QTest::newRow("a lone 0x16") << QByteArray("\x16") << Kind::NeedMore;
    QTest::newRow("TLS record header") << QByteArray("\x16\x03") << Kind::Tls;
    QTest::newRow("TLS ClientHello start")
        << QByteArray("\x16\x03\x01\x02\x00\x01", 6) << Kind::Tls;
    QTest::newRow("join") << QByteArray("[JOIN] bob") << Kind::Plain;
    QTest::newRow("a single plain byte") << QByteArray("[") << Kind::Plain;
    QTest::newRow("0x16 then garbage") << QByteArray("\x16\x41\x42") << Kind::Plain;
    QTest::newRow("0x16 then 0x16") << QByteArray("\x16\x16") << Kind::Plain;
    QTest::newRow("0x03 first") << QByteArray("\x03\x16") << Kind::Plain;
    QTest::newRow("NUL") << QByteArray("\0", 1) << Kind::Plain;
    QTest::newRow("TLS alert record") << QByteArray("\x15\x03\x03") << Kind::Plain;
}

void tst_FirstBytes::classify() {
    QFETCH(QByteArray, seen);
    QFETCH(Kind, kind);
    QCOMPARE(FirstBytes::classify(seen), kind);
}

void tst_FirstBytes::overARealConnection_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("TLS record") << QByteArray("\x16\x03\x01\x00\x05hello", 10) << Kind::Tls;
    QTest::newRow("join") << QByteArray("[JOIN] bob") << Kind::Plain;
    QTest::newRow("garbage after 0x16") << QByteArray("\x16garbage") << Kind::Plain;
    QTest::newRow("a single byte") << QByteArray("x") << Kind::Plain;
}

// The rule decides on bytes looked at, and every byte is still there for
// whoever takes the descriptor next.
void tst_FirstBytes::overARealConnection() {
    QFETCH(QByteArray, sent);
    QFETCH(Kind, kind);
    Link link;
    QVERIFY(link.open());
    link.send(sent);
    QByteArray seen;
    QVERIFY(link.peekUntil(qMin(sent.size(), FirstBytes::Needed), &seen));
    QCOMPARE(FirstBytes::classify(seen), kind);
    QVERIFY(sent.startsWith(seen));
    // Looked at again: the same bytes, none taken.
    bool ended = true;
    QByteArray again;
    QVERIFY(FirstBytes::peek(link.host, FirstBytes::Needed, &again, &ended));
    QVERIFY(!ended);
    QCOMPARE(again, sent.left(again.size()));
    QVERIFY(again.size() <= FirstBytes::Needed);

    QTcpSocket plain;
    QVERIFY(plain.setSocketDescriptor(link.server.take()));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += plain.readAll()).size() >= sent.size(), 30000);
    QCOMPARE(received, sent);
}

// 0x16 and then a pause: no decision yet; the second byte decides.
void tst_FirstBytes::loneHandshakeByteWaitsForMore() {
    Link link;
    QVERIFY(link.open());
    link.send("\x16");
    QByteArray seen;
    QVERIFY(link.peekUntil(1, &seen));
    QCOMPARE(seen, QByteArray("\x16"));
    QCOMPARE(FirstBytes::classify(seen), Kind::NeedMore);
    link.send("\x03\x03");
    QVERIFY(link.peekUntil(2, &seen));
    QCOMPARE(FirstBytes::classify(seen), Kind::Tls);
    QCOMPARE(seen.left(2), QByteArray("\x16\x03"));
}

void tst_FirstBytes::peerEndsBeforeSaying() {
    Link link;
    QVERIFY(link.open());
    QByteArray nothing;
    bool ended = true;
    QVERIFY(FirstBytes::peek(link.host, 2, &nothing, &ended));
    QVERIFY(nothing.isEmpty()); // nothing yet, and no waiting for it
    QVERIFY(!ended);
    link.client.disconnectFromHost();
    QByteArray seen;
    QVERIFY(link.peekUntil(1, &seen, &ended));
    QVERIFY(seen.isEmpty());
    QVERIFY(ended);
}

void tst_FirstBytes::failedDescriptor() {
    int fds[2];
    QVERIFY(::pipe(fds) == 0); // no socket
    QByteArray bytes;
    bool ended = false;
    QString error;
    QVERIFY(!FirstBytes::peek(fds[0], 2, &bytes, &ended, &error));
    QVERIFY(!error.isEmpty());
    ::close(fds[0]);
    ::close(fds[1]);
}

void tst_FirstBytes::watcher_data() {
    QTest::addColumn<QByteArray>("first");  // sent before the watcher looks
    QTest::addColumn<QByteArray>("second"); // sent once it has looked (empty: nothing)
    QTest::addColumn<bool>("close");        // the client then closes its side
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("TLS record") << QByteArray("\x16\x03\x01\x00\x05hello", 10) << QByteArray()
                                << false << Outcome::Tls;
    QTest::newRow("join") << QByteArray("[JOIN] bob") << QByteArray() << false << Outcome::Plain;
    QTest::newRow("a single plain byte, then a pause")
        << QByteArray("x") << QByteArray() << false << Outcome::Plain;
    QTest::newRow("garbage after 0x16")
        << QByteArray("\x16\xff\x00", 3) << QByteArray() << false << Outcome::Plain;
    QTest::newRow("0x16, a pause, 0x03")
        << QByteArray("\x16") << QByteArray("\x03\x03") << false << Outcome::Tls;
    QTest::newRow("0x16, a pause, garbage")
        << QByteArray("\x16") << QByteArray("garbage") << false << Outcome::Plain;
    QTest::newRow("0x16, then the client closes")
        << QByteArray("\x16") << QByteArray() << true << Outcome::Plain;
    QTest::newRow("join, then the client closes")
        << QByteArray("[JOIN] bob") << QByteArray() << true << Outcome::Plain;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << false << Outcome::Silent;
}

// Each first-bytes case as the host meets it: the outcome, every byte left for
// the next owner, the low-water mark back at one byte, and the listener still
// taking the next client.
void tst_FirstBytes::watcher() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, close);
    QFETCH(Outcome, outcome);
    Link link;
    QVERIFY(link.open());
    if (!first.isEmpty()) {
        link.send(first);
        QByteArray seen;
        QVERIFY(link.peekUntil(first.size(), &seen)); // there before the watcher starts
    }
    // Silence is told after a short wait here; the program waits 10 seconds.
    Watch watch(link.host, outcome == Outcome::Silent ? 200 : 30000);
    if (!second.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(watch.watcher->peeks() > 0, 30000);
        QVERIFY(watch.spy->isEmpty());
        link.send(second);
    }
    if (close)
        link.client.disconnectFromHost();
    QVERIFY(watch.wait());
    QCOMPARE(watch.spy->size(), 1);
    QCOMPARE(watch.outcome(), outcome);
    QCOMPARE(lowWaterMark(link.host), 1);

    const QByteArray sent = first + second;
    QTcpSocket next;
    QVERIFY(next.setSocketDescriptor(link.server.take()));
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += next.readAll()).size() >= sent.size(), 30000);
    QCOMPARE(received, sent);

    QTcpSocket another;
    another.connectToHost(QHostAddress::LocalHost, link.server.serverPort());
    QVERIFY(link.server.waitForNewConnection(30000));
    QCOMPARE(link.server.descriptors.size(), 1);
}

// A lone 0x16 and then silence: the watcher sleeps (it is not woken again and
// again for the byte it has seen) until the time allowed is over.
void tst_FirstBytes::watcherLoneByteThenSilence() {
    Link link;
    QVERIFY(link.open());
    link.send("\x16");
    QByteArray seen;
    QVERIFY(link.peekUntil(1, &seen));
    Watch watch(link.host, 300);
    QVERIFY(watch.wait());
    QCOMPARE(watch.outcome(), Outcome::Silent);
    QVERIFY2(watch.watcher->peeks() <= 3, qPrintable(QString::number(watch.watcher->peeks())));
    QCOMPARE(lowWaterMark(link.host), 1);
}

void tst_FirstBytes::watcherEnded() {
    Link link;
    QVERIFY(link.open());
    Watch watch(link.host, 30000);
    link.client.disconnectFromHost();
    QVERIFY(watch.wait());
    QCOMPARE(watch.outcome(), Outcome::Ended);
}

// The host's whole path for an encrypted client: the watcher says TLS, the
// descriptor goes to a QSslSocket, and the handshake, which has lost no byte,
// completes.
void tst_FirstBytes::watcherHandsOnToTls() {
    Identity hostIdentity;
    Identity clientIdentity;
    QVERIFY(Identity::generate(&hostIdentity));
    QVERIFY(Identity::generate(&clientIdentity));
    RawServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSslSocket client;
    TlsSetup::prepare(client, clientIdentity);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    QVERIFY(server.waitForNewConnection(30000));
    Watch watch(server.descriptors.first(), 30000);
    QVERIFY(watch.wait());
    QCOMPARE(watch.outcome(), Outcome::Tls);
    watch.watcher.reset();

    QSslSocket host;
    QVERIFY(host.setSocketDescriptor(server.take()));
    TlsSetup::prepare(host, hostIdentity);
    host.startServerEncryption();
    QTRY_VERIFY_WITH_TIMEOUT(host.isEncrypted() && client.isEncrypted(), 30000);
    QCOMPARE(host.peerCertificate(), clientIdentity.certificate());
    QCOMPARE(client.peerCertificate(), hostIdentity.certificate());
}

QTEST_GUILESS_MAIN(tst_FirstBytes)
#include "tst_firstbytes.moc"
