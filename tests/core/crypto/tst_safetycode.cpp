#include "core/crypto/SafetyCode.h"
#include "core/platform/Identity.h"

#include <QRegularExpression>
#include <QTest>

class tst_SafetyCode : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void knownVectors_data();
    void knownVectors();
    void sameOnBothSides();
    void manInTheMiddleGivesEachSideAnotherCode();
    void missingKey();

private:
    Identity m_alice;
    Identity m_bob;
    Identity m_mallory1;
    Identity m_mallory2;
};

void tst_SafetyCode::initTestCase() {
    for (Identity* identity : {&m_alice, &m_bob, &m_mallory1, &m_mallory2}) {
        QString error;
        QVERIFY2(Identity::generate(identity, &error), qPrintable(error));
    }
}

// Pins the computation and the format: the figures come from an independent
// computation (Python's hashlib) of the documented rule.
void tst_SafetyCode::knownVectors_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<QString>("code");
    QByteArray counting(91, Qt::Uninitialized);
    for (int i = 0; i < counting.size(); ++i)
        counting[i] = char(i);
    QTest::newRow("two words") << QByteArray("key one") << QByteArray("key two")
                               << "02518 50047 82910 88147 66383 77757";
    QTest::newRow("the same, other order")
        << QByteArray("key two") << QByteArray("key one") << "02518 50047 82910 88147 66383 77757";
    QTest::newRow("binary, leading zeros kept")
        << counting << QByteArray(91, '\xff') << "67803 28467 04237 35427 10384 54061";
}

void tst_SafetyCode::knownVectors() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(QString, code);
    QCOMPARE(SafetyCode::compute(a, b), code);
}

void tst_SafetyCode::sameOnBothSides() {
    const QString alices = SafetyCode::compute(m_alice.publicKeyDer(), m_bob.publicKeyDer());
    const QString bobs = SafetyCode::compute(m_bob.publicKeyDer(), m_alice.publicKeyDer());
    QCOMPARE(alices, bobs);
    static const QRegularExpression format(QStringLiteral("^[0-9]{5}( [0-9]{5}){5}$"));
    QVERIFY2(format.match(alices).hasMatch(), qPrintable(alices));
}

// Alice talks to mallory1 believing it is bob, bob to mallory2 believing it is
// alice: the codes they read each other differ, and neither is theirs.
void tst_SafetyCode::manInTheMiddleGivesEachSideAnotherCode() {
    const QString direct = SafetyCode::compute(m_alice.publicKeyDer(), m_bob.publicKeyDer());
    const QString alices = SafetyCode::compute(m_alice.publicKeyDer(), m_mallory1.publicKeyDer());
    const QString bobs = SafetyCode::compute(m_bob.publicKeyDer(), m_mallory2.publicKeyDer());
    QVERIFY(alices != bobs);
    QVERIFY(alices != direct);
    QVERIFY(bobs != direct);
    // One key the same on both sides (mallory reuses one identity) does not help.
    QVERIFY(SafetyCode::compute(m_alice.publicKeyDer(), m_mallory1.publicKeyDer()) !=
            SafetyCode::compute(m_bob.publicKeyDer(), m_mallory1.publicKeyDer()));
}

void tst_SafetyCode::missingKey() {
    QVERIFY(SafetyCode::compute(QByteArray(), m_bob.publicKeyDer()).isEmpty());
    QVERIFY(SafetyCode::compute(m_alice.publicKeyDer(), QByteArray()).isEmpty());
}

QTEST_GUILESS_MAIN(tst_SafetyCode)
#include "tst_safetycode.moc"
