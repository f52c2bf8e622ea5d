/*
 * Sets up sockets for two peers with self-signed certificates. prepare() installs the settings
 * from configuration() and a handler that passes the errors of a handshake to expectedErrors(),
 * then either ignores them or hands the reason to the caller's callback. It does not call
 * backendReady(), so that check is left to the caller.
 */
#include "core/platform/TlsSetup.h"

#include "core/platform/Identity.h"
#include "core/platform/Log.h"

#include <QSslSocket>

#include <algorithm>
#include <utility>

namespace {

// An expired certificate, for one, is not in this set and so refuses the peer.
bool isSelfSignedError(QSslError::SslError error) {
    return error == QSslError::SelfSignedCertificate || error == QSslError::CertificateUntrusted ||
           error == QSslError::HostNameMismatch;
}

} // namespace

bool TlsSetup::backendReady(QString* error) {
    const QString openssl = QStringLiteral("openssl");
    // Being available is not enough: Qt may have another backend active.
    if (!QSslSocket::availableBackends().contains(openssl) ||
        QSslSocket::activeBackend() != openssl) {
        if (error)
            *error = QStringLiteral("Qt's OpenSSL TLS backend is not loaded (active backend: "
                                    "\"%1\")")
                         .arg(QSslSocket::activeBackend());
        return false;
    }
    if (!QSslSocket::isProtocolSupported(QSsl::TlsV1_3OrLater)) {
        if (error)
            *error = QStringLiteral("Qt's TLS backend does not support TLS 1.3 (OpenSSL %1)")
                         .arg(QSslSocket::sslLibraryVersionString());
        return false;
    }
    return true;
}

QSslConfiguration TlsSetup::configuration(const Identity& identity) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_3OrLater);
    config.setLocalCertificate(identity.certificate());
    config.setPrivateKey(identity.privateKey());
    // Under Qt's default mode a server socket only queries the client's certificate; this makes
    // both sides require one.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // No authority vouches for a peer: none is trusted, so that no certificate
    // passes for being signed by one.
    config.setCaCertificates({});
    // Sessions are not resumed: each connection presents and checks both
    // certificates again.
    config.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, true);
    return config;
}

bool TlsSetup::expectedErrors(const QList<QSslError>& errors, const QSslCertificate& peer,
                              QString* error) {
    for (const QSslError& e : errors) {
        // Each error must concern the peer's own certificate. With SelfSignedCertificate followed
        // by CertificateExpired, the first passes and the second ends the loop with its text. An
        // empty list returns true.
        if (peer.isNull() || !isSelfSignedError(e.error()) || e.certificate() != peer) {
            if (error)
                *error = e.errorString();
            return false;
        }
    }
    return true;
}

void TlsSetup::prepare(QSslSocket& socket, const Identity& identity,
                       std::function<void(const QString& reason)> refused) {
    socket.setSslConfiguration(configuration(identity));
    // With the socket as context, the connection ends with it, so the captured pointer stays
    // valid. A second prepare() on one socket would add a second handler.
    QObject::connect(
        &socket, &QSslSocket::sslErrors, &socket,
        [socket = &socket, refused = std::move(refused)](const QList<QSslError>& errors) {
            QString reason;
            if (expectedErrors(errors, socket->peerCertificate(), &reason)) {
                for (const QSslError& e : errors)
                    qCDebug(lcCrypto) << "TLS: expected for a self-signed peer:" << e.error();
                // Has to happen while sslErrors() is being emitted; without this call Qt ends the
                // handshake, which is how the other branch refuses.
                socket->ignoreSslErrors(errors);
            } else {
                // Only the error's kind is logged, never the certificate.
                qCDebug(lcCrypto, "TLS handshake refused: %s", qPrintable(reason));
                if (refused)
                    refused(reason);
            }
        });
}
