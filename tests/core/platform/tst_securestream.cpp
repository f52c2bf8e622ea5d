#include "core/platform/Identity.h"
#include "core/platform/Log.h"
#include "core/platform/StreamSocket.h"
#include "core/platform/TlsSetup.h"
#include "support/TraceCapture.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

namespace {

// The host accepts the first request the way the program does: close the
// listener, then accept on the same socket.
void acceptLikeTheProgram(StreamSocket& host) {
    QObject::connect(&host, &StreamSocket::connectionRequest, &host, [&host](int id) {
        if (host.State() != StreamSocket::Closed)
            host.Close();
        host.Accept(id);
    });
}

// An encrypting client and a host that can encrypt, each with its own identity.
struct SecurePair {
    StreamSocket host;
    StreamSocket client;

    SecurePair(const Identity& hostIdentity, const Identity& clientIdentity) {
        host.SetIdentity(&hostIdentity);
        client.SetIdentity(&clientIdentity);
        client.SetEncrypt(true);
    }

    bool listen() {
        host.SetLocalPort(0);
        return host.Listen() && host.LocalPort() != 0;
    }
    bool open() {
        acceptLikeTheProgram(host);
        if (!listen())
            return false;
        client.Connect(QStringLiteral("127.0.0.1"), host.LocalPort());
        return QTest::qWaitFor(
            [this] {
                return host.State() == StreamSocket::Connected &&
                       client.State() == StreamSocket::Connected;
            },
            30000);
    }
};

// A host that can encrypt, listening on a free port, keeping the requests it
// is offered (not accepting them) and the clients it turns away.
struct WatchingHost {
    StreamSocket host;
    QList<int> requests;
    QSignalSpy turnedAway{&host, &StreamSocket::clientTurnedAway};

    explicit WatchingHost(const Identity& identity) {
        host.SetIdentity(&identity);
        host.SetLocalPort(0);
        QObject::connect(&host, &StreamSocket::connectionRequest, &host,
                         [this](int id) { requests << id; });
    }
    bool listen() { return host.Listen() && host.LocalPort() != 0; }
    // Takes the first request as the program does.
    void acceptFirst() {
        host.Close();
        host.Accept(requests.first());
    }
};

// Everything that arrives on one side, gathered from its data events.
QByteArray gather(StreamSocket& socket, qsizetype expected) {
    QByteArray got;
    QObject context;
    QObject::connect(&socket, &StreamSocket::dataArrival, &context,
                     [&] { got += socket.GetData(); });
    got += socket.GetData();
    if (!QTest::qWaitFor([&] { return got.size() >= expected; }, 30000))
        qWarning("only %lld of %lld bytes arrived", qint64(got.size()), qint64(expected));
    return got;
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The TLS socket a StreamSocket holds for its connection, if one is connected.
QSslSocket* tlsOf(StreamSocket& owner) {
    const auto sockets = owner.findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            return socket;
    }
    return nullptr;
}

int intOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

// A host of the older kind, or something in between: plain TCP, scripted.
class ScriptedHost : public QObject {
public:
    enum class Answer {
        PlainText,   // answers the first bytes with an error line, in plain text
        Nothing,     // takes the bytes and says nothing
        CloseAtOnce, // closes on the first bytes
        GreetFirst,  // says a plain line as soon as the client is there
    };

    explicit ScriptedHost(Answer answer) : m_answer(answer) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const bool first = received.isEmpty();
                    received += socket->readAll();
                    if (!first)
                        return;
                    if (m_answer == Answer::PlainText)
                        socket->write("[ERR_NOTJOINED] Say who you are first");
                    else if (m_answer == Answer::CloseAtOnce)
                        socket->close();
                });
                if (m_answer == Answer::GreetFirst)
                    socket->write("[MESSAGE] Bob:hello, in the clear");
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray received;
    int connections = 0;

private:
    QTcpServer m_server;
    Answer m_answer;
};

QByteArray bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

// A self-signed P-256 certificate that expired yesterday, and its key.
bool expiredCertificate(QSslCertificate* certificate, QSslKey* key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    BIO* certPem = BIO_new(BIO_s_mem());
    BIO* keyPem = BIO_new(BIO_s_mem());
    bool made = pkey && x509 && certPem && keyPem;
    if (made) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 7);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3 * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(x509), -86400L);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Korvel Chat"), -1, -1,
                                   0);
        X509_set_issuer_name(x509, name);
        made = X509_sign(x509, pkey, EVP_sha256()) > 0 && PEM_write_bio_X509(certPem, x509) == 1 &&
               PEM_write_bio_PrivateKey(keyPem, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    if (made) {
        *certificate = QSslCertificate(bioText(certPem));
        *key = QSslKey(bioText(keyPem), QSsl::Ec);
        made = !certificate->isNull() && !key->isNull();
    }
    BIO_free(keyPem);
    BIO_free(certPem);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return made;
}

// A TLS host of its own making, one client at a time.
class RawTlsHost : public QTcpServer {
public:
    QSslConfiguration configuration;
    std::vector<std::unique_ptr<QSslSocket>> sockets;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QSslSocket>();
        if (!socket->setSocketDescriptor(descriptor))
            return;
        socket->setSslConfiguration(configuration);
        QObject::connect(socket.get(), &QSslSocket::sslErrors, socket.get(),
                         [s = socket.get()](const QList<QSslError>& e) { s->ignoreSslErrors(e); });
        socket->startServerEncryption();
        sockets.push_back(std::move(socket));
    }
};

} // namespace

class TestSecureStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void encryptedConversation();
    void firstBytesTellTheKind_data();
    void firstBytesTellTheKind();
    void joinSentAtOnceWaitsForTheAccept();
    void encryptedOnlyTurnsPlainClientsAway();
    void encryptingClientNeverTalksPlain_data();
    void encryptingClientNeverTalksPlain();
    void encryptingWithoutKeyNeverConnects();
    void hostCertificateRefusedWithItsReason();
    void clientWithoutCertificateIsRefused();
    void sendProgressCountsWhatWasGiven();
    void readBufferBoundHoldsThePeerBack();
    void closeSendsTheRestEncrypted();
    void closeDropsClientsNotYetOffered();

private:
    QTemporaryDir m_dir;
    Identity m_host;
    Identity m_client;
};

void TestSecureStream::initTestCase() {
    QString error;
    QVERIFY2(TlsSetup::backendReady(&error), qPrintable(error));
    QVERIFY(m_dir.isValid());
    // Each made, written and read back as the program keeps it.
    for (Identity* identity : {&m_host, &m_client}) {
        const QString path = m_dir.filePath(identity == &m_host ? "host.pem" : "client.pem");
        Identity made;
        QVERIFY2(Identity::generate(&made, &error), qPrintable(error));
        QVERIFY2(made.save(path, &error), qPrintable(error));
        QVERIFY2(identity->load(path, &error), qPrintable(error));
        QVERIFY(!identity->isNull());
    }
    QVERIFY(m_host.publicKeyDer() != m_client.publicKeyDer());
}

// Both ends encrypted, each holding the other's key; bytes cross both ways
// exactly; the link's figures and the dead-link watch work on the TLS socket;
// what is sent before the handshake is done never goes out.
void TestSecureStream::encryptedConversation() {
    TraceCapture trace(lcNetwork());
    SecurePair pair(m_host, m_client);
    QSignalSpy clientConnected(&pair.client, &StreamSocket::connected);
    QSignalSpy clientErrors(&pair.client, &StreamSocket::error);
    QSignalSpy hostErrors(&pair.host, &StreamSocket::error);
    QSignalSpy turnedAway(&pair.host, &StreamSocket::clientTurnedAway);
    pair.host.SetDeadLinkTimeoutMs(3000);
    pair.client.SetDeadLinkTimeoutMs(3000);
    acceptLikeTheProgram(pair.host);
    QVERIFY(pair.listen());
    pair.client.Connect(QStringLiteral("127.0.0.1"), pair.host.LocalPort());
    QCOMPARE(pair.client.State(), int(StreamSocket::Connecting));
    // Refused, not kept for after the handshake.
    pair.client.SendData("[MESSAGE] Ann:too early");
    QVERIFY(clientConnected.wait(30000));
    QTRY_COMPARE_WITH_TIMEOUT(pair.host.State(), int(StreamSocket::Connected), 30000);
    QCOMPARE(clientConnected.size(), 1);
    QVERIFY(clientErrors.isEmpty());
    QVERIFY(hostErrors.isEmpty());
    QVERIFY(turnedAway.isEmpty());

    QVERIFY(pair.client.IsEncrypted());
    QVERIFY(pair.host.IsEncrypted());
    QCOMPARE(pair.client.PeerPublicKey(), m_host.publicKeyDer());
    QCOMPARE(pair.host.PeerPublicKey(), m_client.publicKeyDer());
    QCOMPARE(pair.client.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(pair.host.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    QSslSocket* clientTls = tlsOf(pair.client);
    QSslSocket* hostTls = tlsOf(pair.host);
    QVERIFY(clientTls && hostTls);
    QCOMPARE(clientTls->sessionProtocol(), QSsl::TlsV1_3);

    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    QByteArray big;
    for (int i = 0; i < 4096; ++i)
        big += all; // 1 MiB of every byte value
    const QByteArray typed("[MESSAGE] Ann:my pass phrase is TulipQuartz93");
    pair.client.SendData(typed);
    pair.client.SendData(all);
    QCOMPARE(gather(pair.host, typed.size() + all.size()), typed + all);
    pair.host.SendData(big);
    QCOMPARE(gather(pair.client, big.size()), big);

    // The same descriptor carries the kernel's figures and the dead-link watch.
    for (StreamSocket* end : {&pair.client, &pair.host}) {
        const StreamSocket::LinkInfo info = end->linkInfo();
        QVERIFY(info.valid);
        QVERIFY(info.rttUs > 0);
        const int fd = int(tlsOf(*end)->socketDescriptor());
        QVERIFY(fd >= 0);
        QCOMPARE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 3000);
        QCOMPARE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    }

    // Encrypted until closed; then plain figures again.
    QSignalSpy hostClosed(&pair.host, &StreamSocket::peerClosed);
    pair.client.Close();
    QVERIFY(!pair.client.IsEncrypted());
    QVERIFY(pair.client.PeerPublicKey().isEmpty());
    QVERIFY(hostClosed.wait(30000));
    QCOMPARE(pair.host.State(), int(StreamSocket::Closing));
    QVERIFY(pair.host.IsEncrypted());

    // The trace tells what happened, never the words or the keys.
    QVERIFY(!trace.lineWith(QStringLiteral("encrypted: TLS 1.3")).isEmpty());
    QVERIFY(!trace.lineWith(QStringLiteral("is encrypted: TLS 1.3")).isEmpty());
    const QString lines = trace.lines().join(u'\n');
    for (const QByteArray& secret :
         {QByteArray("TulipQuartz93"), QByteArray("too early"), m_host.publicKeyDer().mid(30, 16),
          m_client.publicKeyDer().mid(30, 16)}) {
        QVERIFY(!lines.contains(QString::fromLatin1(secret)));
        QVERIFY(!lines.contains(QString::fromLatin1(secret.toHex())));
        QVERIFY(!lines.contains(QString::fromLatin1(secret.toBase64())));
    }
}

void TestSecureStream::firstBytesTellTheKind_data() {
    QTest::addColumn<bool>("encryptingClient"); // our own client, Encrypt on
    QTest::addColumn<QByteArray>("first");      // a raw client's first bytes
    QTest::addColumn<QByteArray>("rest");       // its bytes once it has been offered
    QTest::addColumn<int>("firstBytesMs");
    QTest::addColumn<int>("handshakeMs");
    // "tls", "plain", or the reason it was turned away: "silent", "handshake".
    QTest::addColumn<QString>("outcome");

    const int standard = FirstBytesWatcher::DefaultTimeoutMs;
    const int handshake = StreamSocket::kHandshakeTimeoutMs;
    QTest::newRow("TLS client") << true << QByteArray() << QByteArray() << standard << handshake
                                << "tls";
    QTest::newRow("[JOIN] x") << false << QByteArray("[JOIN] x") << QByteArray() << standard
                              << handshake << "plain";
    QTest::newRow("a single byte, then a pause")
        << false << QByteArray("[") << QByteArray("JOIN] x") << standard << handshake << "plain";
    QTest::newRow("0x16, then plain")
        << false << QByteArray("\x16[JOIN] x") << QByteArray() << standard << handshake << "plain";
    QTest::newRow("0x16 0x03, then silence")
        << false << QByteArray("\x16\x03") << QByteArray() << standard << 300 << "handshake";
    QTest::newRow("nothing at all")
        << false << QByteArray() << QByteArray() << 300 << handshake << "silent";
    QTest::newRow("0x16, then silence")
        << false << QByteArray("\x16") << QByteArray() << 300 << handshake << "silent";
    // A record that is no handshake a TLS library takes.
    QTest::newRow("0x16 0x03, then garbage")
        << false << QByteArray("\x16\x03\x01\x00\x05hello", 10) << QByteArray() << standard
        << handshake << "handshake";
}

// The host tells a client's kind by its first bytes, hands a plain client's
// bytes on unchanged, closes what cannot be a conversation, and listens on.
void TestSecureStream::firstBytesTellTheKind() {
    QFETCH(bool, encryptingClient);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    QFETCH(int, firstBytesMs);
    QFETCH(int, handshakeMs);
    QFETCH(QString, outcome);

    WatchingHost watching(m_host);
    StreamSocket& host = watching.host;
    QList<int>& requests = watching.requests;
    QSignalSpy& turnedAway = watching.turnedAway;
    host.SetFirstBytesTimeoutMs(firstBytesMs);
    host.SetHandshakeTimeoutMs(handshakeMs);
    QVERIFY(watching.listen());

    StreamSocket ours;
    ours.SetIdentity(&m_client);
    ours.SetEncrypt(true);
    QTcpSocket raw;
    QSignalSpy rawGone(&raw, &QAbstractSocket::disconnected);
    if (encryptingClient) {
        ours.Connect(QStringLiteral("127.0.0.1"), host.LocalPort());
    } else {
        raw.connectToHost(QHostAddress::LocalHost, host.LocalPort());
        QVERIFY(raw.waitForConnected(30000));
        if (!first.isEmpty())
            raw.write(first);
    }

    if (outcome == QStringLiteral("tls") || outcome == QStringLiteral("plain")) {
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
        QVERIFY(turnedAway.isEmpty());
        if (!rest.isEmpty())
            raw.write(rest);
        watching.acceptFirst();
        QCOMPARE(host.State(), int(StreamSocket::Connected));
        QCOMPARE(host.IsEncrypted(), encryptingClient);
        if (encryptingClient) {
            QTRY_COMPARE_WITH_TIMEOUT(ours.State(), int(StreamSocket::Connected), 30000);
            QCOMPARE(host.PeerPublicKey(), m_client.publicKeyDer());
            ours.SendData("[JOIN] Ann");
            QCOMPARE(gather(host, 10), QByteArray("[JOIN] Ann"));
        } else {
            QVERIFY(host.PeerPublicKey().isEmpty());
            QCOMPARE(gather(host, first.size() + rest.size()), first + rest);
            host.SendData("[JOIN] Bob");
            QTRY_COMPARE_WITH_TIMEOUT(raw.bytesAvailable(), qint64(10), 30000);
            QCOMPARE(raw.readAll(), QByteArray("[JOIN] Bob"));
        }
        return;
    }

    QVERIFY(turnedAway.wait(30000));
    QCOMPARE(turnedAway.size(), 1);
    const auto why = turnedAway.first().at(0).value<Stream::TurnedAway>();
    QCOMPARE(why, outcome == QStringLiteral("silent") ? Stream::TurnedAway::Silent
                                                      : Stream::TurnedAway::HandshakeFailed);
    QCOMPARE(turnedAway.first().at(1).toString(), QStringLiteral("127.0.0.1"));
    if (why == Stream::TurnedAway::HandshakeFailed)
        QVERIFY(!turnedAway.first().at(2).toString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(rawGone.size() == 1, 30000);
    QVERIFY(requests.isEmpty());

    // The listener goes on: the next client is offered.
    QCOMPARE(host.State(), int(StreamSocket::Listening));
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, host.LocalPort());
    next.write("[JOIN] y");
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
    watching.acceptFirst();
    QCOMPARE(gather(host, 8), QByteArray("[JOIN] y"));
}

// The client speaks as soon as it is connected; the host accepts later: the
// bytes wait, decrypted, and are announced once accepted.
void TestSecureStream::joinSentAtOnceWaitsForTheAccept() {
    SecurePair pair(m_host, m_client);
    QList<int> requests;
    QObject::connect(&pair.host, &StreamSocket::connectionRequest, &pair.host,
                     [&](int id) { requests << id; });
    QVERIFY(pair.listen());
    QObject::connect(&pair.client, &StreamSocket::connected, &pair.client,
                     [&] { pair.client.SendData("[JOIN] Ann"); });
    QSignalSpy sent(&pair.client, &StreamSocket::sendComplete);
    pair.client.Connect(QStringLiteral("127.0.0.1"), pair.host.LocalPort());
    QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, 30000);
    QVERIFY(sent.size() == 1 || sent.wait(30000));
    QTest::qWait(50); // the waiting request takes the bytes in

    QSignalSpy data(&pair.host, &StreamSocket::dataArrival);
    pair.host.Close();
    pair.host.Accept(requests.first());
    QCOMPARE(pair.host.State(), int(StreamSocket::Connected));
    QVERIFY(pair.host.IsEncrypted());
    QTRY_COMPARE_WITH_TIMEOUT(data.size(), 1, 30000);
    QCOMPARE(pair.host.GetData(), QByteArray("[JOIN] Ann"));
}

void TestSecureStream::encryptedOnlyTurnsPlainClientsAway() {
    WatchingHost watching(m_host);
    StreamSocket& host = watching.host;
    QSignalSpy& turnedAway = watching.turnedAway;
    host.SetEncryptedOnly(true);
    QVERIFY(watching.listen());

    QTcpSocket plain;
    QSignalSpy plainGone(&plain, &QAbstractSocket::disconnected);
    plain.connectToHost(QHostAddress::LocalHost, host.LocalPort());
    plain.write("[JOIN] Eve");
    QVERIFY(turnedAway.wait(30000));
    QCOMPARE(turnedAway.first().at(0).value<Stream::TurnedAway>(),
             Stream::TurnedAway::NotEncrypted);
    QCOMPARE(turnedAway.first().at(1).toString(), QStringLiteral("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(plainGone.size(), 1, 30000);
    QVERIFY(watching.requests.isEmpty());
    QCOMPARE(host.State(), int(StreamSocket::Listening));

    // An encrypting client is still welcome.
    StreamSocket client;
    client.SetIdentity(&m_client);
    client.SetEncrypt(true);
    client.Connect(QStringLiteral("127.0.0.1"), host.LocalPort());
    QTRY_COMPARE_WITH_TIMEOUT(watching.requests.size(), 1, 30000);
    watching.acceptFirst();
    QVERIFY(host.IsEncrypted());
    QTRY_COMPARE_WITH_TIMEOUT(client.State(), int(StreamSocket::Connected), 30000);
    QCOMPARE(turnedAway.size(), 1);
}

void TestSecureStream::encryptingClientNeverTalksPlain_data() {
    QTest::addColumn<int>("answer"); // ScriptedHost::Answer; -1: our own host without a key
    QTest::newRow("answers in plain text") << int(ScriptedHost::Answer::PlainText);
    QTest::newRow("says nothing") << int(ScriptedHost::Answer::Nothing);
    QTest::newRow("closes at once") << int(ScriptedHost::Answer::CloseAtOnce);
    QTest::newRow("strips the handshake and greets in plain")
        << int(ScriptedHost::Answer::GreetFirst);
    QTest::newRow("our own host, plain only") << -1;
}

// A host that does not answer the handshake never gets a plain conversation:
// the client tells it, and nothing it was given reaches the host.
void TestSecureStream::encryptingClientNeverTalksPlain() {
    QFETCH(int, answer);
    std::unique_ptr<ScriptedHost> scripted;
    StreamSocket older; // no identity: takes every client as plain
    QByteArray olderGot;
    quint16 port = 0;
    if (answer >= 0) {
        scripted = std::make_unique<ScriptedHost>(ScriptedHost::Answer(answer));
        QVERIFY(scripted->listen());
        port = scripted->port();
    } else {
        acceptLikeTheProgram(older);
        QObject::connect(&older, &StreamSocket::dataArrival, &older, [&] {
            olderGot += older.GetData();
            older.SendData("[MESSAGE] Bob:what is this?");
        });
        older.SetLocalPort(0);
        QVERIFY(older.Listen());
        port = older.LocalPort();
    }

    StreamSocket client;
    client.SetIdentity(&m_client);
    client.SetEncrypt(true);
    client.SetHandshakeTimeoutMs(500); // the host that says nothing is let go soon
    QSignalSpy connected(&client, &StreamSocket::connected);
    QSignalSpy errors(&client, &StreamSocket::error);
    QSignalSpy data(&client, &StreamSocket::dataArrival);
    client.Connect(QStringLiteral("127.0.0.1"), port);
    const QByteArray secret("[JOIN] Ann the secret nick");
    client.SendData(secret);
    if (scripted && ScriptedHost::Answer(answer) == ScriptedHost::Answer::Nothing) {
        // Connected by TCP, the handshake under way: still connecting.
        QTRY_VERIFY_WITH_TIMEOUT(!scripted->received.isEmpty() || !errors.isEmpty(), 30000);
        if (errors.isEmpty()) {
            QCOMPARE(client.State(), int(StreamSocket::Connecting));
            QCOMPARE(client.RemoteHostIP(), QString());
            client.SendData(secret);
        }
    }
    QVERIFY(errors.size() == 1 || errors.wait(30000));
    QCOMPARE(errors.first().at(0).toInt(), Stream::NotEncryptedError);
    QCOMPARE(errors.first().at(1).toString(),
             QStringLiteral("The host does not offer encryption. Untick Encrypt to talk to it in "
                            "the clear."));
    QCOMPARE(client.State(), int(StreamSocket::Error));
    QVERIFY(!client.IsEncrypted());
    QCOMPARE(client.GetData(), QByteArray());
    client.SendData(secret);

    // The host got a handshake and nothing else; it sees the connection end.
    const QByteArray& got = scripted ? scripted->received : olderGot;
    QTest::qWait(100); // anything still on its way would arrive
    QVERIFY(got.startsWith("\x16\x03"));
    QVERIFY(!got.contains("secret nick"));
    QVERIFY(!got.contains("[JOIN]"));
    QCOMPARE(connected.size(), 0);
    QCOMPARE(data.size(), 0);
    QCOMPARE(errors.size(), 1);
}

void TestSecureStream::encryptingWithoutKeyNeverConnects() {
    ScriptedHost scripted(ScriptedHost::Answer::Nothing);
    QVERIFY(scripted.listen());
    StreamSocket client;
    client.SetEncrypt(true);
    QSignalSpy errors(&client, &StreamSocket::error);
    client.Connect(QStringLiteral("127.0.0.1"), scripted.port());
    QCOMPARE(client.State(), int(StreamSocket::Error));
    QVERIFY(errors.wait(30000));
    QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::SslInternalError));
    QVERIFY(!errors.first().at(1).toString().isEmpty());
    QTest::qWait(100);
    QCOMPARE(scripted.connections, 0);
    // Closed, it can connect again, plain once Encrypt is off.
    client.Close();
    QCOMPARE(client.State(), int(StreamSocket::Closed));
    client.SetEncrypt(false);
    client.Connect(QStringLiteral("127.0.0.1"), scripted.port());
    QTRY_COMPARE_WITH_TIMEOUT(client.State(), int(StreamSocket::Connected), 30000);
    QCOMPARE(errors.size(), 1);
}

// A host that speaks TLS with a certificate that cannot pass (expired) is
// refused for that reason, not taken for a host without encryption.
void TestSecureStream::hostCertificateRefusedWithItsReason() {
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(expiredCertificate(&certificate, &key));
    RawTlsHost host;
    host.configuration = TlsSetup::configuration(m_host);
    host.configuration.setLocalCertificate(certificate);
    host.configuration.setPrivateKey(key);
    QVERIFY(host.listen(QHostAddress::LocalHost));

    StreamSocket client;
    client.SetIdentity(&m_client);
    client.SetEncrypt(true);
    QSignalSpy connected(&client, &StreamSocket::connected);
    QSignalSpy errors(&client, &StreamSocket::error);
    client.Connect(QStringLiteral("127.0.0.1"), host.serverPort());
    QVERIFY(errors.wait(30000));
    QCOMPARE(errors.first().at(0).toInt(), int(QAbstractSocket::SslHandshakeFailedError));
    QCOMPARE(errors.first().at(1).toString(),
             QSslError(QSslError::CertificateExpired, certificate).errorString());
    QCOMPARE(connected.size(), 0);
    QCOMPARE(client.State(), int(StreamSocket::Error));
    QVERIFY(client.PeerPublicKey().isEmpty());
}

// A client that shows no certificate never reaches the conversation.
void TestSecureStream::clientWithoutCertificateIsRefused() {
    WatchingHost watching(m_host);
    QSignalSpy& turnedAway = watching.turnedAway;
    QVERIFY(watching.listen());

    QSslSocket bare;
    QSslConfiguration config = TlsSetup::configuration(m_client);
    config.setLocalCertificate(QSslCertificate());
    config.setPrivateKey(QSslKey());
    bare.setSslConfiguration(config);
    // It would take the host's certificate: only its own is missing.
    QObject::connect(&bare, &QSslSocket::sslErrors, &bare,
                     [&](const QList<QSslError>& errors) { bare.ignoreSslErrors(errors); });
    bare.connectToHostEncrypted(QStringLiteral("127.0.0.1"), watching.host.LocalPort());
    QVERIFY(turnedAway.wait(30000));
    QCOMPARE(turnedAway.first().at(0).value<Stream::TurnedAway>(),
             Stream::TurnedAway::HandshakeFailed);
    QVERIFY(!turnedAway.first().at(2).toString().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(bare.state(), QAbstractSocket::UnconnectedState, 30000);
    QVERIFY(watching.requests.isEmpty());
    QCOMPARE(watching.host.State(), int(StreamSocket::Listening));
}

// Progress and completion count the bytes the caller gave.
void TestSecureStream::sendProgressCountsWhatWasGiven() {
    SecurePair pair(m_host, m_client);
    QVERIFY(pair.open());
    QSignalSpy progress(&pair.client, &StreamSocket::sendProgress);
    int completions = 0;
    QObject::connect(&pair.client, &StreamSocket::sendComplete, &pair.client,
                     [&] { ++completions; });
    const QByteArray header("[FILE] a.bin");
    const QByteArray data = pattern(3 * 1024 * 1024);
    const qint64 total = header.size() + data.size();
    pair.client.SendData(header);
    pair.client.SendData(data);
    QCOMPARE(pair.client.BytesToWrite(), total);
    QByteArray got;
    QObject drain;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &drain,
                     [&] { got += pair.host.GetData(); });
    QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 30000);
    QVERIFY(!progress.isEmpty());
    qint64 previous = 0;
    for (const QList<QVariant>& p : std::as_const(progress)) {
        const qint64 sent = p.at(0).toLongLong();
        QVERIFY(sent > previous);
        QCOMPARE(sent + p.at(1).toLongLong(), total);
        previous = sent;
    }
    QCOMPARE(progress.last().at(0).toLongLong(), total);
    QCOMPARE(pair.client.BytesToWrite(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), total, 30000);
    QCOMPARE(got, header + data);

    // The next run counts from the start again.
    progress.clear();
    pair.client.SendData("[MESSAGE] Ann:done");
    QTRY_COMPARE_WITH_TIMEOUT(completions, 2, 30000);
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(18));
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(0));
}

// A host that takes nothing in holds the sender back; what is encrypted and
// waiting still counts as not sent.
void TestSecureStream::readBufferBoundHoldsThePeerBack() {
    constexpr qint64 bound = 64 * 1024;
    SecurePair pair(m_host, m_client);
    pair.host.SetReadBufferSize(bound);
    QVERIFY(pair.open());
    qint64 mostHeld = 0;
    bool reading = false;
    QByteArray got;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&](qint64 held) {
        mostHeld = std::max(mostHeld, held);
        if (reading)
            got += pair.host.GetData();
    });
    QSignalSpy complete(&pair.client, &StreamSocket::sendComplete);
    const QByteArray data = pattern(32 * 1024 * 1024);
    pair.client.SendData(data);
    QTRY_VERIFY_WITH_TIMEOUT(mostHeld >= bound, 30000);
    QTest::qWait(200);
    // TLS decrypts whole records, and reads what its socket holds once under
    // the bound: at most about twice the bound.
    QVERIFY2(mostHeld <= 2 * bound + 32 * 1024, QByteArray::number(mostHeld));
    QVERIFY2(pair.client.BytesToWrite() > data.size() / 2,
             QByteArray::number(pair.client.BytesToWrite()));
    // Encrypted is not sent: its end is not told while the peer holds it back.
    QCOMPARE(complete.size(), 0);

    reading = true;
    got += pair.host.GetData();
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), data.size(), 60000);
    QCOMPARE(got, data);
    QTRY_COMPARE_WITH_TIMEOUT(complete.size(), 1, 30000);
    QCOMPARE(pair.client.BytesToWrite(), qint64(0));
    QVERIFY2(mostHeld <= 2 * bound + 32 * 1024, QByteArray::number(mostHeld));
}

// Close() still lets what was given go out, encrypted, then the end.
void TestSecureStream::closeSendsTheRestEncrypted() {
    SecurePair pair(m_host, m_client);
    QVERIFY(pair.open());
    QByteArray got;
    QStringList events;
    QObject::connect(&pair.host, &StreamSocket::dataArrival, &pair.host, [&] {
        got += pair.host.GetData();
        if (events.isEmpty() || events.last() != QStringLiteral("data"))
            events << QStringLiteral("data");
    });
    QObject::connect(&pair.host, &StreamSocket::peerClosed, &pair.host,
                     [&] { events << QStringLiteral("closed"); });
    const QByteArray last = pattern(8 * 1024 * 1024) + "[LEAVE] Ann";
    pair.client.SendData(last);
    pair.client.Close();
    QCOMPARE(pair.client.State(), int(StreamSocket::Closed));
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("closed")), 30000);
    QCOMPARE(events, (QStringList{QStringLiteral("data"), QStringLiteral("closed")}));
    got += pair.host.GetData();
    QCOMPARE(got.size(), last.size());
    QCOMPARE(got, last);
}

// Clients still being told apart are closed with the listener, never offered.
void TestSecureStream::closeDropsClientsNotYetOffered() {
    WatchingHost watching(m_host);
    StreamSocket& host = watching.host;
    QVERIFY(watching.listen());
    QTcpSocket quiet;
    QSignalSpy quietGone(&quiet, &QAbstractSocket::disconnected);
    quiet.connectToHost(QHostAddress::LocalHost, host.LocalPort());
    QVERIFY(quiet.waitForConnected(30000));
    QTRY_VERIFY_WITH_TIMEOUT(!host.findChildren<FirstBytesWatcher*>().isEmpty(), 30000);
    host.Close();
    QVERIFY(host.findChildren<FirstBytesWatcher*>().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(quietGone.size(), 1, 30000);
    quiet.write("[JOIN] late");
    QTest::qWait(100);
    QVERIFY(watching.requests.isEmpty());
    QCOMPARE(watching.turnedAway.size(), 0);
    QCOMPARE(host.State(), int(StreamSocket::Closed));
}

QTEST_GUILESS_MAIN(TestSecureStream)
#include "tst_securestream.moc"
