#pragma once

#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <functional>

class Identity;
class QSslSocket;

// TLS as two peers use it: TLS 1.3 only, each side presenting its own
// self-signed certificate and requiring the other's. No certificate authority
// is involved: the peer's key is checked by its safety code and the verified
// peers, not by a chain. So of the errors Qt's verification reports, exactly
// those a self-signed certificate brings are ignored, for the peer's own
// certificate only, and nothing else: a missing certificate, an expired or
// not yet valid one, a bad signature, and every other error end the handshake.
class TlsSetup {
public:
    // True when Qt's OpenSSL backend is the active one and supports TLS 1.3.
    // False, with the reason in plain words, otherwise.
    static bool backendReady(QString* error = nullptr);

    // TLS 1.3 only, this identity's certificate and key, the peer's
    // certificate required (VerifyPeer, no certificate authority trusted).
    static QSslConfiguration configuration(const Identity& identity);

    // Whether the handshake may go on despite these errors: each is one a
    // self-signed certificate brings (self-signed, untrusted, host name) and
    // concerns the peer's certificate. False, with the first other error's
    // text, otherwise.
    static bool expectedErrors(const QList<QSslError>& errors, const QSslCertificate& peer,
                               QString* error = nullptr);

    // Gives the socket the configuration and answers its sslErrors(), in one
    // handler: the expected errors are ignored (ignoreSslErrors() with that
    // list, never all errors), anything else ends the handshake and its reason
    // goes to refused, when given. Call before the handshake starts
    // (connectToHostEncrypted, startServerEncryption).
    static void prepare(QSslSocket& socket, const Identity& identity,
                        std::function<void(const QString& reason)> refused = {});
};
