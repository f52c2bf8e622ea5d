#include "core/transfer/ProgressThrottle.h"
#include "support/ManualClock.h"

#include <QList>
#include <QTest>

namespace {

using Figures = ProgressThrottle::Figures;

// A throttle on a clock the test moves; every draw recorded with the time it
// was made at.
struct Rig {
    ManualClock clock;
    QList<Figures> draws;
    QList<qint64> drawnAt;
    ProgressThrottle throttle{clock,
                              [this](Figures figures) {
                                  draws << figures;
                                  drawnAt << clock.now;
                              },
                              30};
};

} // namespace

class TestProgressThrottle : public QObject {
    Q_OBJECT
private slots:
    void firstDrawIsAtOnce();
    void drawsWithinTheIntervalAreHeldBack();
    void heldBackFiguresAreDrawnAMomentLater();
    void finalStateIsDrawnInsideTheInterval();
    void drawNowIgnoresTheInterval();
    void restartDrawsAtOnce();
    void stopCancelsTheLaterDraw();
    void newIntervalCounts();
};

void TestProgressThrottle::firstDrawIsAtOnce() {
    Rig rig;
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws, QList<Figures>{Figures::Current});
    QVERIFY(!rig.throttle.pending());
}

void TestProgressThrottle::drawsWithinTheIntervalAreHeldBack() {
    Rig rig;
    rig.throttle.drawIfDue();
    for (int i = 0; i < 1000; ++i) {
        rig.clock.now += i % 100 == 0 ? 1 : 0; // 10 ms in all
        rig.throttle.drawIfDue();
    }
    QCOMPARE(rig.draws.size(), 1);
    QVERIFY(rig.throttle.pending());
    // Once the interval has passed on the clock, the next one draws at once.
    rig.clock.now += 20;
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws.size(), 2);
    QCOMPARE(rig.drawnAt.last(), 1030);
    QVERIFY(!rig.throttle.pending());
}

void TestProgressThrottle::heldBackFiguresAreDrawnAMomentLater() {
    Rig rig;
    rig.throttle.drawIfDue();
    rig.clock.now += 5;
    rig.throttle.drawIfDue();
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws.size(), 1);
    // Nothing more comes: what was held back is drawn all the same, once.
    QTRY_COMPARE(rig.draws.size(), 2);
    QCOMPARE(rig.draws.last(), Figures::Current);
    QTest::qWait(100);
    QCOMPARE(rig.draws.size(), 2);
}

void TestProgressThrottle::finalStateIsDrawnInsideTheInterval() {
    Rig rig;
    rig.throttle.drawIfDue();
    rig.clock.now += 1;
    rig.throttle.drawIfDue(); // held back
    QVERIFY(rig.throttle.pending());
    rig.throttle.drawFinal();
    QCOMPARE(rig.draws, QList<Figures>({Figures::Current, Figures::Final}));
    // The held-back draw would show figures older than the end: it never comes.
    QVERIFY(!rig.throttle.pending());
    QTest::qWait(100);
    QCOMPARE(rig.draws.size(), 2);
}

void TestProgressThrottle::drawNowIgnoresTheInterval() {
    Rig rig;
    rig.throttle.drawIfDue();
    rig.throttle.drawIfDue();
    QVERIFY(rig.throttle.pending());
    rig.throttle.drawNow();
    QCOMPARE(rig.draws, QList<Figures>({Figures::Current, Figures::Current}));
    QVERIFY(!rig.throttle.pending());
}

void TestProgressThrottle::restartDrawsAtOnce() {
    Rig rig;
    rig.throttle.drawIfDue();
    rig.throttle.drawIfDue();
    QVERIFY(rig.throttle.pending());
    // A new transfer starts within the interval: its first figures are not held back,
    // and nothing of the old one is drawn later.
    rig.throttle.restart();
    QVERIFY(!rig.throttle.pending());
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws.size(), 2);
    QVERIFY(!rig.throttle.pending());
}

void TestProgressThrottle::stopCancelsTheLaterDraw() {
    Rig rig;
    rig.throttle.drawIfDue();
    rig.throttle.drawIfDue();
    QVERIFY(rig.throttle.pending());
    rig.throttle.stop();
    QVERIFY(!rig.throttle.pending());
    QTest::qWait(100);
    QCOMPARE(rig.draws.size(), 1);
}

void TestProgressThrottle::newIntervalCounts() {
    Rig rig;
    rig.throttle.setInterval(100);
    rig.throttle.drawIfDue();
    rig.clock.now += 50;
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws.size(), 1);
    rig.throttle.stop();
    rig.throttle.setInterval(0); // every draw due
    rig.throttle.drawIfDue();
    rig.throttle.drawIfDue();
    QCOMPARE(rig.draws.size(), 3);
    QVERIFY(!rig.throttle.pending());
}

QTEST_GUILESS_MAIN(TestProgressThrottle)
#include "tst_progressthrottle.moc"
