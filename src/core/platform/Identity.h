#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// This installation's identity: an ECDSA P-256 key pair and a self-signed
// X.509 v3 certificate for it, made once, kept in one PEM file beside
// Settings.ini (the private key, then the certificate), readable by its user
// only. The certificate says nothing about its owner: its subject is
// "CN=Korvel Chat", its serial random, its validity from 2000 to 9999 (peers
// check the key, not dates, and a peer's wrong clock must not fail the
// handshake). Key material is never logged or shown.
class Identity {
public:
    // The file's name beside Settings.ini.
    static constexpr const char* FileName = "Identity.pem";

    // A null identity: nothing made or loaded yet.
    Identity() = default;

    // Makes a new key pair and certificate into *identity. False, with
    // OpenSSL's reason, when it cannot (then *identity is left as it was).
    static bool generate(Identity* identity, QString* error = nullptr);

    // Reads the identity file. True when it was read, and also when there is
    // no file: then isNull() is true and one is to be made. False, with the
    // reason in plain words (the file is damaged, is a folder, cannot be read,
    // belongs to another user...), when a file is there that cannot serve; the
    // identity is then null. A new one should only be made when the user
    // agrees: peers who verified the old key would be warned.
    // A file that other users could read or write is made private (0600) and
    // read; wasExposed() then tells it: the user should hear that the key may
    // have been copied.
    bool load(const QString& path, QString* error = nullptr);
    // Writes the identity file atomically with mode 0600. False, with the
    // system's reason, when it cannot; the file is then left as it was.
    bool save(const QString& path, QString* error = nullptr) const;

    bool isNull() const { return m_certificate.isNull(); }
    // After load(): the file could be read or written by others before.
    bool wasExposed() const { return m_exposed; }

    // For QSslSocket: the private key and the certificate.
    QSslKey privateKey() const { return m_key; }
    QSslCertificate certificate() const { return m_certificate; }
    // The public key as DER SubjectPublicKeyInfo, for the safety code.
    QByteArray publicKeyDer() const { return m_publicKeyDer; }

    // The public key (DER SubjectPublicKeyInfo) a certificate holds, e.g. the
    // peer's; empty when the certificate is null or unreadable.
    static QByteArray publicKeyDer(const QSslCertificate& certificate);

private:
    // From the file's PEM text; false with the reason when it does not hold a
    // P-256 key and its own valid certificate.
    bool fromPem(const QByteArray& pem, QString* error);

    QByteArray m_pem; // key and certificate as written to the file
    QSslKey m_key;
    QSslCertificate m_certificate;
    QByteArray m_publicKeyDer;
    bool m_exposed = false;
};
