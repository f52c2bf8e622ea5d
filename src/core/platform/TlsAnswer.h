#pragma once

#include <QObject>
#include <QString>

class Identity;
class QSslSocket;

// The one answer the stream gives to a TLS handshake, on either side: whether
// it can encrypt at all, what it does with the errors the peer's certificate
// brings, and what is told when the handshake fails.
//
// Each TLS socket has one TlsAnswer (prepare()) beside its one handler of
// sslErrors() (TlsSetup::prepare): the errors a self-signed peer certificate
// brings are ignored, those only; any other refuses the certificate, and its
// reason is kept here (refusal()), to be told in place of the socket's own
// words when the handshake then fails.
class TlsAnswer : public QObject {
    Q_OBJECT
public:
    // How long a handshake may take once TCP is up, on either side, unless set.
    static constexpr int kHandshakeTimeoutMs = 5000;

    // What the user is told of a connection that failed.
    struct Failure {
        int number = 0;
        QString description;
    };

    // Whether this side can encrypt: it has a key of its own and a TLS
    // backend that does what is needed. False, with the reason in plain
    // words, otherwise.
    static bool canEncrypt(const Identity& identity, QString* why = nullptr);

    // Gives the socket TLS as two peers use it and its one handler of
    // sslErrors() (TlsSetup::prepare), whose refusal the answer keeps. The
    // answer is the socket's child and lives as long as it. Call before the
    // handshake starts.
    static TlsAnswer* prepare(QSslSocket& socket, const Identity& identity);

    // Why the peer's certificate was refused; empty when it was not.
    const QString& refusal() const { return m_refusal; }

    // A client's handshake has ended with (number, description): what it is
    // told. A refused certificate is told with its reason. A host that never
    // showed a certificate once TCP was up, and whose end is one a host without
    // TLS brings (handshake failed, closed, internal error, timed out), does not
    // speak TLS: NotEncryptedError. Anything else is told as it came.
    static Failure clientFailure(int number, const QString& description, const QString& refusal,
                                 bool tcpUp, bool peerShowedCertificate);
    Failure clientFailure(int number, const QString& description, bool tcpUp) const;

    // A client's handshake has ended on the host's side for reason: the reason
    // the host tells, the refused certificate's before the socket's own.
    static QString hostFailure(const QString& reason, const QString& refusal);

    // The protocol and cipher an encrypted socket uses, as the trace shows them.
    static QString sessionText(const QSslSocket& socket);

private:
    explicit TlsAnswer(QSslSocket& socket);

    QSslSocket& m_socket;
    QString m_refusal;
};
