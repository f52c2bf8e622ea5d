/*
 * Feeds plain values to the functions of TlsAnswer, with no socket and no connection, and compares
 * what comes back. The _data() methods build tables, and Qt Test runs the method of the same name
 * once for each row. A row of the client's table holds the error a socket gave, what was known of
 * the connection, and the number and text to expect. The key test has no table: it tries an
 * identity without a key, then a generated one.
 */
#include "core/platform/Identity.h"
#include "core/platform/Stream.h"
#include "core/platform/TlsAnswer.h"

#include <QAbstractSocket>
#include <QTest>

// What a client and a host tell of a TLS handshake that failed, and whether
// this side can encrypt at all: one decision each, whatever socket met it.
class TestTlsAnswer : public QObject {
    Q_OBJECT
private slots:
    void clientFailure_data();
    void clientFailure();
    void hostTellsTheRefusalFirst_data();
    void hostTellsTheRefusalFirst();
    void canEncryptOnlyWithAKey();
};

namespace {

// Kept as int because a value streamed into a row must have exactly the type of its column, and
// "number" is an int column.
constexpr int kHandshakeFailed = int(QAbstractSocket::SslHandshakeFailedError);
constexpr int kHostClosed = int(QAbstractSocket::RemoteHostClosedError);
constexpr int kInternal = int(QAbstractSocket::SslInternalError);
constexpr int kTimedOut = int(QAbstractSocket::SocketTimeoutError);
constexpr int kRefused = int(QAbstractSocket::ConnectionRefusedError);
constexpr int kNetwork = int(QAbstractSocket::NetworkError);

} // namespace

void TestTlsAnswer::clientFailure_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("tcpUp");
    QTest::addColumn<bool>("certificate"); // the host showed one
    QTest::addColumn<int>("toldNumber");   // -1: as it came
    QTest::addColumn<QString>("toldText"); // empty: as it came

    const QString expired = QStringLiteral("The certificate has expired");
    // Taken from Stream, so a change of the wording or number there needs no change in the table.
    const QString plain = QString::fromLatin1(Stream::NotEncryptedText);
    const int notEncrypted = Stream::NotEncryptedError;

    // The number stays, but the refusal's text replaces the general one.
    QTest::newRow("certificate refused") << kHandshakeFailed << "Error during SSL handshake"
                                         << expired << true << true << kHandshakeFailed << expired;
    // The refusal also outranks the missing certificate, and the number changes from closed to
    // handshake failed. Without a refusal the same error gives notEncrypted, as in "no
    // certificate, host closed".
    QTest::newRow("refusal told before a close without certificate")
        << kHostClosed << "The remote host closed the connection" << expired << true << false
        << kHandshakeFailed << expired;
    // In this row and the next three TCP was up, no certificate came and nothing was refused: four
    // different errors, one answer.
    QTest::newRow("no certificate, handshake failed")
        << kHandshakeFailed << "Error during SSL handshake" << QString() << true << false
        << notEncrypted << plain;
    QTest::newRow("no certificate, host closed")
        << kHostClosed << "The remote host closed the connection" << QString() << true << false
        << notEncrypted << plain;
    QTest::newRow("no certificate, internal error")
        << kInternal << "wrong version number" << QString() << true << false << notEncrypted
        << plain;
    QTest::newRow("no certificate, timed out")
        << kTimedOut << "The encrypted handshake did not finish within 5 seconds" << QString()
        << true << false << notEncrypted << plain;
    // Same flags as the four rows above, yet the error passes unchanged, so the number counts too.
    QTest::newRow("no certificate, a network error")
        << kNetwork << "Network unreachable" << QString() << true << false << -1 << QString();
    QTest::newRow("refused before TCP was up")
        << kRefused << "Connection refused" << QString() << false << false << -1 << QString();
    // Differs from "no certificate, host closed" in tcpUp alone, which is enough to keep the close
    // as it came.
    QTest::newRow("closed before TCP was up")
        << kHostClosed << "The remote host closed the connection" << QString() << false << false
        << -1 << QString();
    QTest::newRow("certificate shown, then closed")
        << kHostClosed << "The remote host closed the connection" << QString() << true << true << -1
        << QString();
    // The number of "no certificate, handshake failed", but a certificate was shown, so the more
    // exact description survives.
    QTest::newRow("certificate shown, no usable key")
        << kHandshakeFailed << "The host presented no usable certificate" << QString() << true
        << true << -1 << QString();
}

void TestTlsAnswer::clientFailure() {
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, refusal);
    QFETCH(bool, tcpUp);
    QFETCH(bool, certificate);
    QFETCH(int, toldNumber);
    QFETCH(QString, toldText);
    const TlsAnswer::Failure told =
        TlsAnswer::clientFailure(number, description, refusal, tcpUp, certificate);
    // Any negative toldNumber means unchanged, so a row cannot expect UnknownSocketError, which is
    // -1 itself.
    QCOMPARE(told.number, toldNumber < 0 ? number : toldNumber);
    QCOMPARE(told.description, toldText.isEmpty() ? description : toldText);
}

void TestTlsAnswer::hostTellsTheRefusalFirst_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("told");
    QTest::newRow("refused") << "The remote host closed the connection"
                             << "No certificate could be found"
                             << "No certificate could be found";
    // A null refusal stands for none, and the reason is told as it is.
    QTest::newRow("not refused") << "The client left during the handshake" << QString()
                                 << "The client left during the handshake";
}

void TestTlsAnswer::hostTellsTheRefusalFirst() {
    QFETCH(QString, reason);
    QFETCH(QString, refusal);
    QFETCH(QString, told);
    QCOMPARE(TlsAnswer::hostFailure(reason, refusal), told);
}

void TestTlsAnswer::canEncryptOnlyWithAKey() {
    QString why;
    QVERIFY(!TlsAnswer::canEncrypt(Identity(), &why));
    QCOMPARE(why, QStringLiteral("This program has no key of its own to encrypt with"));

    Identity identity;
    QString error;
    QVERIFY2(Identity::generate(&identity, &error), qPrintable(error));
    // Still holds the text of the first call; left there, it would fail the last check even if
    // canEncrypt() writes nothing on success.
    why.clear();
    QVERIFY2(TlsAnswer::canEncrypt(identity, &why), qPrintable(why));
    QVERIFY(why.isEmpty());
}

QTEST_GUILESS_MAIN(TestTlsAnswer)
#include "tst_tlsanswer.moc"
