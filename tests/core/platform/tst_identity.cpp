#include "core/platform/Identity.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// The saved file's two blocks.
QByteArray keyBlock(const QByteArray& pem) {
    return pem.left(pem.indexOf("-----BEGIN CERTIFICATE-----"));
}
QByteArray certBlock(const QByteArray& pem) {
    return pem.mid(pem.indexOf("-----BEGIN CERTIFICATE-----"));
}

// A P-384 private key in PEM: a valid key of the wrong kind.
QByteArray p384KeyPem() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free_all)> bio(BIO_new(BIO_s_mem()), BIO_free_all);
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QByteArray();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

// This identity's key, protected by a passphrase.
QByteArray encryptedKeyPem(const QByteArray& identityPem) {
    std::unique_ptr<BIO, decltype(&BIO_free_all)> in(
        BIO_new_mem_buf(identityPem.constData(), int(identityPem.size())), BIO_free_all);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free_all)> out(BIO_new(BIO_s_mem()), BIO_free_all);
    char passphrase[] = "secret";
    if (!key || !out ||
        PEM_write_bio_PKCS8PrivateKey(out.get(), key.get(), EVP_aes_256_cbc(), passphrase, 6,
                                      nullptr, nullptr) != 1)
        return QByteArray();
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return QByteArray(data, size);
}

// The certificate with the last byte of its signature changed.
QByteArray tamperedCertBlock(const QSslCertificate& cert) {
    QByteArray der = cert.toDer();
    der[der.size() - 1] = char(der[der.size() - 1] ^ 0x01);
    return QSslCertificate(der, QSsl::Der).toPem();
}

bool permissionsIgnored() {
    return ::geteuid() == 0;
}

// Sets the umask for the test's scope.
class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

class tst_Identity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void generated();
    void eachIdentityIsItsOwn();
    void saveAndLoad_data();
    void saveAndLoad();
    void missingFileMeansMakeOne();
    void damaged_data();
    void damaged();
    void notAFile();
    void unreadable();
    void exposedFileIsMadePrivate();
    void belongingToAnotherUser();
    void saveFailureLeavesTheFile();

private:
    Identity m_one;
    Identity m_two;
    QByteArray m_onePem; // as saved
    QByteArray m_twoPem;
};

void tst_Identity::initTestCase() {
    QString error;
    QVERIFY2(Identity::generate(&m_one, &error), qPrintable(error));
    QVERIFY2(Identity::generate(&m_two, &error), qPrintable(error));
    QTemporaryDir dir;
    QVERIFY(m_one.save(dir.filePath("one.pem"), &error));
    QVERIFY(m_two.save(dir.filePath("two.pem"), &error));
    m_onePem = readBytes(dir.filePath("one.pem"));
    m_twoPem = readBytes(dir.filePath("two.pem"));
    QVERIFY(m_onePem.contains("-----BEGIN PRIVATE KEY-----"));
    QVERIFY(m_onePem.contains("-----BEGIN CERTIFICATE-----"));
}

// A P-256 key, a self-signed v3 certificate of it that names no one, usable
// by Qt; the public key's DER is the certificate's.
void tst_Identity::generated() {
    QVERIFY(!m_one.isNull());
    const QSslKey key = m_one.privateKey();
    QVERIFY(!key.isNull());
    QCOMPARE(key.algorithm(), QSsl::Ec);
    QCOMPARE(key.type(), QSsl::PrivateKey);
    QCOMPARE(key.length(), 256);

    const QSslCertificate cert = m_one.certificate();
    QVERIFY(!cert.isNull());
    QCOMPARE(cert.version(), QByteArray("3"));
    QVERIFY(cert.isSelfSigned());
    QCOMPARE(cert.subjectInfo(QSslCertificate::CommonName), QStringList{"Korvel Chat"});
    QCOMPARE(cert.subjectInfoAttributes(), QList<QByteArray>{"CN"});
    QCOMPARE(cert.issuerDisplayName(), QStringLiteral("Korvel Chat"));
    QVERIFY(cert.subjectAlternativeNames().isEmpty());
    QVERIFY(cert.effectiveDate() <= QDateTime::currentDateTimeUtc().addYears(-20));
    QVERIFY(cert.expiryDate() >= QDateTime::currentDateTimeUtc().addYears(1000));
    QCOMPARE(cert.publicKey().algorithm(), QSsl::Ec);

    QVERIFY(!m_one.publicKeyDer().isEmpty());
    QCOMPARE(Identity::publicKeyDer(cert), m_one.publicKeyDer());
    // DER SubjectPublicKeyInfo: a SEQUENCE holding the EC algorithm and P-256.
    QCOMPARE(quint8(m_one.publicKeyDer()[0]), quint8(0x30));
    QVERIFY(m_one.publicKeyDer().contains(QByteArray::fromHex("2a8648ce3d0301 07")));
    QVERIFY(Identity::publicKeyDer(QSslCertificate()).isEmpty());
}

void tst_Identity::eachIdentityIsItsOwn() {
    QVERIFY(m_one.publicKeyDer() != m_two.publicKeyDer());
    QVERIFY(m_one.certificate().serialNumber() != m_two.certificate().serialNumber());
    QVERIFY(m_one.certificate() != m_two.certificate());
}

void tst_Identity::saveAndLoad_data() {
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("replacing"); // a file is there already, readable by all
    QTest::newRow("usual umask") << 022 << false;
    QTest::newRow("umask 0") << 0 << false;
    QTest::newRow("umask 0, over a file readable by all") << 0 << true;
    QTest::newRow("umask taking the owner's bits") << 0277 << false;
}

// The file is the user's alone whatever the umask, and reads back the same.
void tst_Identity::saveAndLoad() {
    QFETCH(int, umask);
    QFETCH(bool, replacing);
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(Identity::FileName));
    if (replacing) {
        QVERIFY(writeBytes(path, "old"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    }
    {
        const Umask mask(mode_t(umask & 0777));
        QString error;
        QVERIFY2(m_one.save(path, &error), qPrintable(error));
    }
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QString::fromLatin1(Identity::FileName)}); // no temporary file left

    Identity loaded;
    QString error;
    QVERIFY2(loaded.load(path, &error), qPrintable(error));
    QVERIFY(!loaded.isNull());
    QVERIFY(!loaded.wasExposed());
    QCOMPARE(loaded.certificate(), m_one.certificate());
    QCOMPARE(loaded.privateKey(), m_one.privateKey());
    QCOMPARE(loaded.publicKeyDer(), m_one.publicKeyDer());
}

void tst_Identity::missingFileMeansMakeOne() {
    QTemporaryDir dir;
    Identity identity = m_one;
    QString error = QStringLiteral("untouched");
    QVERIFY(identity.load(dir.filePath("Identity.pem"), &error));
    QVERIFY(identity.isNull());
    QVERIFY(identity.publicKeyDer().isEmpty());
    QVERIFY(identity.privateKey().isNull());
}

void tst_Identity::damaged_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QByteArray key = keyBlock(m_onePem);
    const QByteArray cert = certBlock(m_onePem);
    QTest::newRow("empty") << QByteArray() << "it is empty";
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\x00\x00",
                                          9)
                            << "it is not a text file";
    QTest::newRow("text") << QByteArray("[KorvelChat]\nNickName=bob\n")
                          << "it holds no readable private key";
    QTest::newRow("cut in the key")
        << m_onePem.left(key.size() / 2) << "it holds no readable private key";
    QTest::newRow("cut in the certificate")
        << m_onePem.left(key.size() + cert.size() / 2) << "it holds no readable certificate";
    QTest::newRow("key only") << key << "it holds no readable certificate";
    QTest::newRow("certificate only") << cert << "it holds no readable private key";
    QTest::newRow("another identity's key")
        << keyBlock(m_twoPem) + cert << "its certificate is not that of its key";
    QTest::newRow("a key of another kind")
        << p384KeyPem() + cert << "its key is not an ECDSA P-256 key";
    QTest::newRow("certificate's signature changed") << key + tamperedCertBlock(m_one.certificate())
                                                     << "its certificate's signature is not valid";
    // Never a passphrase prompt: the key is not one this program wrote.
    const QByteArray encrypted = encryptedKeyPem(m_onePem);
    QVERIFY(encrypted.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
    QTest::newRow("key protected by a passphrase")
        << encrypted + cert << "it holds no readable private key";
    QByteArray flipped = m_onePem;
    flipped[key.size() / 2] = flipped[key.size() / 2] == 'A' ? 'B' : 'A';
    QTest::newRow("a letter of the key changed") << flipped << "";
}

// Told with the file's name and the reason; the identity stays null, the file
// stays as it was.
void tst_Identity::damaged() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(writeBytes(path, content));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0600) == 0);
    Identity identity = m_one;
    QString error;
    QVERIFY(!identity.load(path, &error));
    QVERIFY(identity.isNull());
    QVERIFY2(error.startsWith(QDir::toNativeSeparators(path) + " is damaged: "), qPrintable(error));
    if (!reason.isEmpty())
        QVERIFY2(error.endsWith(reason), qPrintable(error));
    QCOMPARE(readBytes(path), content);
}

void tst_Identity::notAFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(QDir().mkdir(path));
    Identity identity;
    QString error;
    QVERIFY(!identity.load(path, &error));
    QCOMPARE(error, QDir::toNativeSeparators(path) + " is a folder, not a file");
    QVERIFY(!m_one.save(path, &error));
    QVERIFY2(error.contains("folder"), qPrintable(error));

    const QString fifo = dir.filePath("fifo.pem");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(!identity.load(fifo, &error)); // and does not hang
    QCOMPARE(error, QDir::toNativeSeparators(fifo) + " is not a regular file");
}

void tst_Identity::unreadable() {
    if (permissionsIgnored())
        QSKIP("permissions do not bind this user");
    QTemporaryDir dir;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(m_one.save(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    Identity identity;
    QString error;
    QVERIFY(!identity.load(path, &error));
    QVERIFY2(error.startsWith(QDir::toNativeSeparators(path) + " cannot be opened: "),
             qPrintable(error));
    QVERIFY(identity.isNull());
}

// A key others could read may have been copied: it is made private, loaded,
// and the caller learns of it.
void tst_Identity::exposedFileIsMadePrivate() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(m_one.save(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    Identity identity;
    QString error;
    QVERIFY2(identity.load(path, &error), qPrintable(error));
    QVERIFY(identity.wasExposed());
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(identity.publicKeyDer(), m_one.publicKeyDer());
    // Once private, it is no longer told.
    QVERIFY(identity.load(path, &error));
    QVERIFY(!identity.wasExposed());
}

void tst_Identity::belongingToAnotherUser() {
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QTemporaryDir dir;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(m_one.save(path));
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    Identity identity;
    QString error;
    QVERIFY(!identity.load(path, &error));
    QCOMPARE(error, QDir::toNativeSeparators(path) + " belongs to another user");
}

void tst_Identity::saveFailureLeavesTheFile() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(!m_one.save(dir.filePath("missing/Identity.pem"), &error));
    QVERIFY2(error.contains("No such file or directory"), qPrintable(error));
    QVERIFY(!Identity().save(dir.filePath("Identity.pem"), &error));
    QVERIFY(!QFile::exists(dir.filePath("Identity.pem")));
    if (permissionsIgnored())
        return;
    const QString path = dir.filePath("Identity.pem");
    QVERIFY(m_two.save(path));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0500) == 0);
    QVERIFY(!m_one.save(path, &error));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    QVERIFY2(error.contains("Permission denied"), qPrintable(error));
    QCOMPARE(readBytes(path), m_twoPem);
}

QTEST_GUILESS_MAIN(tst_Identity)
#include "tst_identity.moc"
