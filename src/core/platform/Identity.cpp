/*
 * Makes, loads and saves an identity: a P-256 key and its self-signed certificate, held as one PEM
 * text. New and loaded identities both pass through fromPem(), which checks that key and
 * certificate belong together and sets the fields only after its last check, so its failure leaves
 * the object as it was. OpenSSL's error queue is shared with Qt's TLS code on the same thread,
 * which is why the failure paths empty it.
 */
#include "core/platform/Identity.h"

#include "core/platform/PrivateFile.h"

#include <QDir>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// An identity file holds two PEM blocks, well under a few kilobytes.
constexpr qsizetype MaxFileBytes = 64 * 1024;

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// OpenSSL's last reason, and its error queue emptied: a stale entry there
// would be taken by Qt's TLS code as a failure of its own.
QString openSslReason() {
    const unsigned long code = ERR_peek_last_error();
    QString reason;
    if (code != 0) {
        char text[256] = {};
        ERR_error_string_n(code, text, sizeof text);
        reason = QString::fromLatin1(text);
    } else {
        reason = QStringLiteral("unknown OpenSSL failure");
    }
    ERR_clear_error();
    return reason;
}

// The text is built before this body runs, so an openSslReason() inside it still finds the entries
// that are cleared here.
bool fail(QString* error, const QString& text) {
    ERR_clear_error();
    if (error)
        *error = text;
    return false;
}

// The bytes a memory BIO holds.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, size) : QByteArray();
}

// A key protected by a passphrase is not ours: OpenSSL must never ask for one
// (its default asks on the terminal, which would hang the program).
int noPassphrase(char*, int, int, void*) {
    return 0;
}

Bio memoryBio() {
    return Bio(BIO_new(BIO_s_mem()));
}

// The BIO reads the caller's bytes in place, without a copy, so they must outlive it.
Bio readBio(const QByteArray& bytes) {
    return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray spkiDer(EVP_PKEY* key) {
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, which is copied and then freed
    // here. The DER holds the algorithm and the key only, so two certificates with the same key
    // give the same bytes.
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) {
        ERR_clear_error();
        return QByteArray();
    }
    QByteArray bytes(reinterpret_cast<const char*>(der), size);
    OPENSSL_free(der);
    return bytes;
}

// The type alone is not enough: a P-384 key is an EC key too, and only its group name tells it
// apart.
bool isP256(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return false;
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) {
        ERR_clear_error();
        return false;
    }
    return qstrcmp(group, SN_X9_62_prime256v1) == 0;
}

bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject, because it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A self-signed X.509 v3 certificate for the key; nothing in it names anyone.
X509Ptr selfSigned(EVP_PKEY* key) {
    X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
        return nullptr;
    // A random positive serial of 127 bits.
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // Clearing the top bit keeps the number positive, and setting the next one fixes its length: a
    // first byte of 0xFF becomes 0x7F, and 0x03 becomes 0x43.
    serial[0] &= 0x7F;
    serial[0] |= 0x40;
    const Bn number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())))
        return nullptr;
    // The span is fixed and ends with the last second of the year 9999, so the certificate does
    // not in practice expire, and its dates do not tell when it was made.
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert.get()), "20000101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), "99991231235959Z") != 1)
        return nullptr;
    if (X509_set_pubkey(cert.get(), key) != 1)
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Korvel Chat"), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return nullptr;
    // The "hash" value is computed from the certificate's public key, so the key must have been
    // set before this.
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_subject_key_identifier, "hash"))
        return nullptr;
    // The signature covers everything above, so it has to be the last step: a later change would
    // make it invalid.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// The private key (PKCS#8) and the certificate as one PEM text.
QByteArray pemOf(EVP_PKEY* key, X509* cert) {
    // The key is written without encryption, and before the certificate: fromPem() splits the text
    // on that order.
    const Bio bio = memoryBio();
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(bio.get(), cert) != 1)
        return QByteArray();
    QByteArray pem = bioBytes(bio.get());
    return pem;
}

} // namespace

bool Identity::generate(Identity* identity, QString* error) {
    const PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1));
    if (!key)
        return fail(error, QStringLiteral("A key pair cannot be made: %1").arg(openSslReason()));
    const X509Ptr cert = selfSigned(key.get());
    if (!cert)
        return fail(error, QStringLiteral("A certificate cannot be made: %1").arg(openSslReason()));
    QByteArray pem = pemOf(key.get(), cert.get());
    if (pem.isEmpty())
        return fail(error,
                    QStringLiteral("The identity cannot be written out: %1").arg(openSslReason()));
    // The new identity is read back through the same checks as a file, into a local object, so
    // *identity changes only on success.
    Identity made;
    QString reason;
    const bool ok = made.fromPem(pem, &reason);
    // The text holds the private key, so it is wiped whether or not it could be used; on success
    // the object has its own copy in m_pem.
    OPENSSL_cleanse(pem.data(), size_t(pem.size()));
    if (!ok)
        return fail(error, QStringLiteral("The new identity cannot be used: %1").arg(reason));
    *identity = std::move(made);
    return true;
}

bool Identity::load(const QString& path, QString* error) {
    *this = Identity();
    QByteArray bytes;
    PrivateFile::Found found;
    if (!PrivateFile::read(path, MaxFileBytes, &bytes, &found, error))
        return false;
    // A missing file is a success that leaves a null identity, so a caller has to ask isNull() as
    // well as look at the result.
    if (!found.exists)
        return true;
    QString reason;
    const bool ok = fromPem(bytes, &reason);
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (!ok) {
        *this = Identity();
        return fail(
            error, QStringLiteral("%1 is damaged: %2").arg(QDir::toNativeSeparators(path), reason));
    }
    // An exposed file is not refused: the finding is only recorded beside the identity.
    m_exposed = found.exposed;
    return true;
}

bool Identity::save(const QString& path, QString* error) const {
    if (isNull())
        return fail(error, QStringLiteral("There is no identity to save"));
    return PrivateFile::write(path, m_pem, error);
}

QByteArray Identity::publicKeyDer(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return QByteArray();
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given past what it has read, hence a separate one instead
    // of the array's own.
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    const X509Ptr cert(d2i_X509(nullptr, &data, long(der.size())));
    if (!cert) {
        ERR_clear_error();
        return QByteArray();
    }
    // The key is only borrowed from the certificate: it must not be freed, and it is valid no
    // longer than cert is.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) {
        ERR_clear_error();
        return QByteArray();
    }
    return spkiDer(key);
}

bool Identity::fromPem(const QByteArray& pem, QString* error) {
    if (pem.isEmpty())
        return fail(error, QStringLiteral("it is empty"));
    if (pem.contains('\0'))
        return fail(error, QStringLiteral("it is not a text file"));
    // Each reader finds its own block, whatever comes before it.
    PKey key;
    {
        const Bio bio = readBio(pem);
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
    }
    if (!key)
        return fail(error, QStringLiteral("it holds no readable private key"));
    if (!isP256(key.get()))
        return fail(error, QStringLiteral("its key is not an ECDSA P-256 key"));
    X509Ptr cert;
    {
        const Bio bio = readBio(pem);
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
    }
    if (!cert)
        return fail(error, QStringLiteral("it holds no readable certificate"));
    // Two different checks: this one compares the public keys, the next proves that the key made
    // the signature. A certificate for this key signed by another issuer passes the first and
    // fails the second.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return fail(error, QStringLiteral("its certificate is not that of its key"));
    if (X509_verify(cert.get(), key.get()) != 1)
        return fail(error, QStringLiteral("its certificate's signature is not valid"));
    ERR_clear_error();

    // Qt's own objects from the blocks written afresh: whatever else the file
    // holds stays out.
    QByteArray fresh = pemOf(key.get(), cert.get());
    if (fresh.isEmpty())
        return fail(error, QStringLiteral("it cannot be read back: %1").arg(openSslReason()));
    // The text before this marker is the key block, and the text from it on is the certificate.
    const qsizetype split = fresh.indexOf("-----BEGIN CERTIFICATE-----");
    QSslKey sslKey(fresh.left(split), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    QSslCertificate sslCertificate(fresh.mid(split), QSsl::Pem);
    ERR_clear_error();
    if (sslKey.isNull() || sslCertificate.isNull()) {
        OPENSSL_cleanse(fresh.data(), size_t(fresh.size()));
        return fail(error, QStringLiteral("Qt cannot use its key or certificate"));
    }
    // Nothing below can report a failure, so the four fields change together.
    m_pem = std::move(fresh);
    m_key = sslKey;
    m_certificate = sslCertificate;
    m_publicKeyDer = spkiDer(key.get());
    return true;
}
