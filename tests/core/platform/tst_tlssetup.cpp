/*
 * Runs real TLS handshakes between two sockets on loopback and checks which of them TlsSetup lets
 * through. The identities made in initTestCase() serve the tests after it. Pair starts a host and
 * a client, each set up by a callback, and the test then waits for encryption or for a closed
 * socket. Both ends live in one thread, so the waits go through qWaitFor(), which keeps the event
 * loop turning for both. The backend, the configuration and the expected-errors rule are checked
 * without a connection.
 */
#include "core/crypto/SafetyCode.h"
#include "core/platform/Identity.h"
#include "core/platform/TlsSetup.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// A host that starts TLS on each connection with its own set-up.
class TlsServer : public QTcpServer {
public:
    // Must be set before a connection comes in: calling an empty std::function throws.
    std::function<void(QSslSocket&)> setUp;
    // Owns the sockets; held by pointer, they stay where they are when the vector grows.
    std::vector<std::unique_ptr<QSslSocket>> sockets;

protected:
    // Replaces QTcpServer's own version, which would wrap the descriptor in a plain QTcpSocket.
    void incomingConnection(qintptr descriptor) override {
        auto socket = std::make_unique<QSslSocket>();
        if (!socket->setSocketDescriptor(descriptor))
            return;
        // The handshake uses the configuration the socket has when it starts, so the set-up comes
        // first.
        setUp(*socket);
        socket->startServerEncryption();
        // Added last, so a socket in the list has already been told to start its handshake. One
        // that could not take its descriptor is never added, and Pair::start() then times out.
        sockets.push_back(std::move(socket));
    }
};

// One host and one client on loopback, each with its own set-up.
struct Pair {
    TlsServer server;
    QSslSocket client;

    // True means the host has accepted the connection, not that the handshake is over; the tests
    // wait for that themselves.
    bool start(const std::function<void(QSslSocket&)>& hostSetUp,
               const std::function<void(QSslSocket&)>& clientSetUp) {
        server.setUp = hostSetUp;
        // No port is given, so the system picks a free one and serverPort() tells the client
        // which.
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        clientSetUp(client);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
        return QTest::qWaitFor([&] { return !server.sockets.empty(); }, 30000);
    }
    // Only after start() has returned true: front() of an empty vector is undefined.
    QSslSocket& host() { return *server.sockets.front(); }
};

// Looks at the state, not at a signal, so a handshake that finished before the call counts as
// well.
bool waitForEncrypted(QSslSocket& socket) {
    return socket.isEncrypted() || QTest::qWaitFor([&] { return socket.isEncrypted(); }, 30000);
}

// The socket ends without ever being encrypted.
bool waitForRefusal(QSslSocket& socket) {
    // A socket still open after 30 seconds is a failure here, not a refusal.
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                           30000) &&
           !socket.isEncrypted();
}

} // namespace

class tst_TlsSetup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openSslBackend();
    void configuration();
    void bothSidesSeeEachOther();
    void clientWithoutCertificateIsRefused();
    void olderProtocolIsRefused();
    void authorityIsNotEnough();
    void expectedErrors_data();
    void expectedErrors();

private:
    // Filled once by initTestCase(), which Qt Test runs before the other tests and their _data()
    // methods. If it fails, the others are not run.
    Identity m_host;
    Identity m_client;
};

void tst_TlsSetup::initTestCase() {
    QString error;
    QVERIFY2(Identity::generate(&m_host, &error), qPrintable(error));
    QVERIFY2(Identity::generate(&m_client, &error), qPrintable(error));
}

// Debian's Qt 6.4 loads its OpenSSL backend, with TLS 1.3.
void tst_TlsSetup::openSslBackend() {
    QString error;
    QVERIFY2(TlsSetup::backendReady(&error), qPrintable(error));
    QCOMPARE(QSslSocket::activeBackend(), QStringLiteral("openssl"));
    // The version of the library loaded at run time, not of the one Qt was built against.
    QVERIFY(QSslSocket::sslLibraryVersionString().contains("OpenSSL 3"));
}

void tst_TlsSetup::configuration() {
    const QSslConfiguration config = TlsSetup::configuration(m_host);
    QCOMPARE(config.protocol(), QSsl::TlsV1_3OrLater);
    // Makes a host demand a certificate too; a server socket left at Qt's default only asks for
    // one and goes on without it.
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(config.localCertificate(), m_host.certificate());
    QCOMPARE(config.privateKey(), m_host.privateKey());
    // With no authorities listed, the system's store cannot vouch for a peer.
    QVERIFY(config.caCertificates().isEmpty());
}

// Both present their certificates, each sees the other's, the two safety codes
// agree, and bytes cross both ways.
void tst_TlsSetup::bothSidesSeeEachOther() {
    Pair pair;
    QVERIFY(pair.start([&](QSslSocket& s) { TlsSetup::prepare(s, m_host); },
                       [&](QSslSocket& s) { TlsSetup::prepare(s, m_client); }));
    QVERIFY(waitForEncrypted(pair.client));
    QVERIFY(waitForEncrypted(pair.host()));
    QCOMPARE(pair.client.sessionProtocol(), QSsl::TlsV1_3);
    QCOMPARE(pair.host().sessionProtocol(), QSsl::TlsV1_3);
    QCOMPARE(pair.client.peerCertificate(), m_host.certificate());
    QCOMPARE(pair.host().peerCertificate(), m_client.certificate());

    const QByteArray hostSees = Identity::publicKeyDer(pair.host().peerCertificate());
    const QByteArray clientSees = Identity::publicKeyDer(pair.client.peerCertificate());
    QCOMPARE(hostSees, m_client.publicKeyDer());
    QCOMPARE(clientSees, m_host.publicKeyDer());
    // Each side puts its own key first, so one call is compute(host, client) and the other
    // compute(client, host): equal codes mean the order of the keys does not matter.
    QCOMPARE(SafetyCode::compute(m_host.publicKeyDer(), hostSees),
             SafetyCode::compute(m_client.publicKeyDer(), clientSees));

    pair.client.write("[JOIN] alice");
    // TCP may deliver the bytes in pieces, so wait for the whole text: 6 for the tag, 1 blank and
    // 5 for the name make 12. The answer below, with a name of 3, makes 10.
    QVERIFY(QTest::qWaitFor([&] { return pair.host().bytesAvailable() >= 12; }, 30000));
    QCOMPARE(pair.host().readAll(), QByteArray("[JOIN] alice"));
    pair.host().write("[JOIN] bob");
    QVERIFY(QTest::qWaitFor([&] { return pair.client.bytesAvailable() >= 10; }, 30000));
    QCOMPARE(pair.client.readAll(), QByteArray("[JOIN] bob"));
}

// A client that offers no certificate never gets an encrypted session.
void tst_TlsSetup::clientWithoutCertificateIsRefused() {
    Pair pair;
    QVERIFY(pair.start([&](QSslSocket& s) { TlsSetup::prepare(s, m_host); },
                       [&](QSslSocket& s) {
                           // Prepared in full first, then stripped of certificate and key, so that
                           // their absence is the only difference from a client that gets in.
                           TlsSetup::prepare(s, m_client);
                           QSslConfiguration config = s.sslConfiguration();
                           config.setLocalCertificate(QSslCertificate());
                           config.setPrivateKey(QSslKey());
                           s.setSslConfiguration(config);
                       }));
    // The host's socket exists only once start() has returned, and a spy records nothing from
    // before it was made. It has to be in place before the next wait runs the event loop.
    QSignalSpy hostErrors(&pair.host(), &QSslSocket::sslErrors);
    QVERIFY(waitForRefusal(pair.host()));
    QVERIFY(waitForRefusal(pair.client));
    QVERIFY(pair.host().peerCertificate().isNull());
    bool noPeerCertificate = false;
    // One signal carries a list of errors, and the one looked for may stand among others, so each
    // list is searched through.
    for (const QList<QVariant>& call : hostErrors) {
        for (const QSslError& e : call.at(0).value<QList<QSslError>>())
            noPeerCertificate |= e.error() == QSslError::NoPeerCertificate;
    }
    QVERIFY(noPeerCertificate);
}

void tst_TlsSetup::olderProtocolIsRefused() {
    Pair pair;
    QVERIFY(pair.start([&](QSslSocket& s) { TlsSetup::prepare(s, m_host); },
                       [&](QSslSocket& s) {
                           TlsSetup::prepare(s, m_client);
                           QSslConfiguration config = s.sslConfiguration();
                           // TlsV1_2 means that version alone, while the host takes 1.3 or later:
                           // the two have no version in common.
                           config.setProtocol(QSsl::TlsV1_2);
                           s.setSslConfiguration(config);
                       }));
    QVERIFY(waitForRefusal(pair.host()));
    QVERIFY(waitForRefusal(pair.client));
}

// A client that verifies by authorities alone (Qt's default) refuses our
// host's self-signed certificate: nothing passes without the expected-errors
// rule, and the rule is only for our own sockets.
void tst_TlsSetup::authorityIsNotEnough() {
    Pair pair;
    QVERIFY(pair.start([&](QSslSocket& s) { TlsSetup::prepare(s, m_host); },
                       [&](QSslSocket& s) {
                           // Only the configuration is set, without prepare(), so the sslErrors of
                           // this socket go unanswered and Qt drops the connection.
                           QSslConfiguration config = TlsSetup::configuration(m_client);
                           s.setSslConfiguration(config);
                       }));
    QSignalSpy clientErrors(&pair.client, &QSslSocket::sslErrors);
    QVERIFY(waitForRefusal(pair.client));
    // Shows that the client ended over the certificate and not over a connection that failed for
    // another reason.
    QVERIFY(!clientErrors.isEmpty());
    QVERIFY(!pair.host().isEncrypted());
}

void tst_TlsSetup::expectedErrors_data() {
    QTest::addColumn<QList<QSslError>>("errors");
    QTest::addColumn<bool>("peerIsNull");
    QTest::addColumn<bool>("expected");
    // expectedErrors() hands over the client's certificate as the peer's, so errors made with
    // "peer" concern the right one and those with "other" do not.
    const QSslCertificate peer = m_client.certificate();
    const QSslCertificate other = m_host.certificate();
    QTest::newRow("self-signed") << QList<QSslError>{{QSslError::SelfSignedCertificate, peer}}
                                 << false << true;
    QTest::newRow("self-signed, untrusted, host name")
        << QList<QSslError>{{QSslError::SelfSignedCertificate, peer},
                            {QSslError::CertificateUntrusted, peer},
                            {QSslError::HostNameMismatch, peer}}
        << false << true;
    // The same kind of error as in the first row, refused only because it belongs to another
    // certificate.
    QTest::newRow("self-signed, of another certificate")
        << QList<QSslError>{{QSslError::SelfSignedCertificate, other}} << false << false;
    // One error outside the rule spoils the list, even beside one that is accepted alone.
    QTest::newRow("self-signed and expired")
        << QList<QSslError>{{QSslError::SelfSignedCertificate, peer},
                            {QSslError::CertificateExpired, peer}}
        << false << false;
    QTest::newRow("not yet valid")
        << QList<QSslError>{{QSslError::CertificateNotYetValid, peer}} << false << false;
    QTest::newRow("bad signature")
        << QList<QSslError>{{QSslError::CertificateSignatureFailed, peer}} << false << false;
    QTest::newRow("no certificate")
        << QList<QSslError>{QSslError(QSslError::NoPeerCertificate)} << true << false;
    // The peer has a certificate but the error names none, so the two do not match.
    QTest::newRow("self-signed, no certificate in the error")
        << QList<QSslError>{QSslError(QSslError::SelfSignedCertificate)} << false << false;
}

void tst_TlsSetup::expectedErrors() {
    QFETCH(QList<QSslError>, errors);
    QFETCH(bool, peerIsNull);
    QFETCH(bool, expected);
    QString error;
    QCOMPARE(TlsSetup::expectedErrors(
                 errors, peerIsNull ? QSslCertificate() : m_client.certificate(), &error),
             expected);
    // The text goes with the answer: empty when the errors are accepted, filled when they are
    // refused.
    QCOMPARE(error.isEmpty(), expected);
}

// The sockets need an event loop but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_TlsSetup)
#include "tst_tlssetup.moc"
