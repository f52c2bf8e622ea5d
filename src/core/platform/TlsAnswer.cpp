/*
 * Decides whether this side can encrypt, remembers why a peer's certificate was refused, and turns
 * a failed handshake into the number and text to report. The callback that prepare() gives to
 * TlsSetup::prepare() fills m_refusal, which the member clientFailure() reads later. The static
 * clientFailure() and hostFailure() work on their arguments alone.
 */
#include "core/platform/TlsAnswer.h"

#include "core/platform/Identity.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/platform/TlsSetup.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QSslCipher>
#include <QSslSocket>

// The key is checked first, so the backend is asked only when there is one. On success *why is
// left untouched.
bool TlsAnswer::canEncrypt(const Identity& identity, QString* why) {
    QString reason;
    if (identity.isNull())
        reason = QStringLiteral("This program has no key of its own to encrypt with");
    else if (!TlsSetup::backendReady(&reason))
        reason = QStringLiteral("Encryption is not available: ") + reason;
    else
        return true;
    if (why)
        *why = reason;
    return false;
}

TlsAnswer* TlsAnswer::prepare(QSslSocket& socket, const Identity& identity) {
    auto* answer = new TlsAnswer(socket);
    // The handler belongs to the socket and could outlive an answer deleted early; the QPointer
    // then reads null and the reason is dropped.
    TlsSetup::prepare(socket, identity, [answer = QPointer<TlsAnswer>(answer)](const QString& why) {
        if (answer)
            answer->m_refusal = why;
    });
    return answer;
}

TlsAnswer::TlsAnswer(QSslSocket& socket) : QObject(&socket), m_socket(socket) {}

TlsAnswer::Failure TlsAnswer::clientFailure(int number, const QString& description,
                                            const QString& refusal, bool tcpUp,
                                            bool peerShowedCertificate) {
    // Comes first, so that a refused certificate is never reported as a host without TLS.
    if (!refusal.isEmpty())
        return {int(QAbstractSocket::SslHandshakeFailedError), refusal};
    const bool noAnswer = number == int(QAbstractSocket::SslHandshakeFailedError) ||
                          number == int(QAbstractSocket::RemoteHostClosedError) ||
                          number == int(QAbstractSocket::SslInternalError) ||
                          number == int(QAbstractSocket::SocketTimeoutError);
    // RemoteHostClosedError with TCP up and no certificate seen becomes NotEncryptedError; with a
    // certificate seen, it passes through unchanged.
    if (tcpUp && noAnswer && !peerShowedCertificate)
        return {Stream::NotEncryptedError, QString::fromLatin1(Stream::NotEncryptedText)};
    return {number, description};
}

TlsAnswer::Failure TlsAnswer::clientFailure(int number, const QString& description,
                                            bool tcpUp) const {
    return clientFailure(number, description, m_refusal, tcpUp,
                         !m_socket.peerCertificate().isNull());
}

QString TlsAnswer::hostFailure(const QString& reason, const QString& refusal) {
    return refusal.isEmpty() ? reason : refusal;
}

QString TlsAnswer::sessionText(const QSslSocket& socket) {
    QString protocol;
    switch (socket.sessionProtocol()) {
    case QSsl::TlsV1_3:
        protocol = QStringLiteral("TLS 1.3");
        break;
    case QSsl::TlsV1_2:
        protocol = QStringLiteral("TLS 1.2");
        break;
    default:
        protocol = QStringLiteral("TLS (%1)").arg(int(socket.sessionProtocol()));
        break;
    }
    return protocol + u' ' + socket.sessionCipher().name();
}
