// SIGTERM, SIGINT and SIGHUP reach the event loop as terminationRequested(),
// in the order they came; a signal ignored at the start stays ignored; the
// dispositions found come back when the seam goes.

#include "core/platform/TerminationSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

struct sigaction dispositionOf(int number) {
    struct sigaction current = {};
    ::sigaction(number, nullptr, &current);
    return current;
}

} // namespace

class TestTerminationSignals : public QObject {
    Q_OBJECT
private slots:
    void signalsReachTheLoop_data();
    void signalsReachTheLoop();
    void dispositionsKeptAndRestored();
};

void TestTerminationSignals::signalsReachTheLoop_data() {
    QTest::addColumn<QList<int>>("raised");
    QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
    QTest::newRow("SIGINT") << QList<int>{SIGINT};
    QTest::newRow("SIGHUP") << QList<int>{SIGHUP};
    QTest::newRow("three before the loop runs") << QList<int>{SIGHUP, SIGTERM, SIGTERM};
}

void TestTerminationSignals::signalsReachTheLoop() {
    QFETCH(QList<int>, raised);
    TerminationSignals seam;
    QVERIFY(seam.isActive());
    QSignalSpy spy(&seam, &TerminationSignals::terminationRequested);
    for (int number : raised)
        QCOMPARE(std::raise(number), 0); // the handler has run when raise() returns
    QCOMPARE(spy.count(), 0);            // told on the loop, never inside the handler
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), int(raised.size()), 30000);
    QList<int> told;
    for (const QList<QVariant>& arguments : std::as_const(spy))
        told.append(arguments.at(0).toInt());
    QCOMPARE(told, raised);
}

void TestTerminationSignals::dispositionsKeptAndRestored() {
    const struct sigaction termBefore = dispositionOf(SIGTERM);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction hupBefore = {};
    QCOMPARE(::sigaction(SIGHUP, &ignore, &hupBefore), 0); // as under nohup
    {
        TerminationSignals seam;
        QVERIFY(seam.isActive());
        QVERIFY(dispositionOf(SIGTERM).sa_handler != termBefore.sa_handler);
        QVERIFY(dispositionOf(SIGHUP).sa_handler == SIG_IGN);

        // A second one leaves the first in charge.
        {
            TerminationSignals second;
            QVERIFY(!second.isActive());
        }
        QSignalSpy spy(&seam, &TerminationSignals::terminationRequested);
        QCOMPARE(std::raise(SIGHUP), 0); // ignored: nothing comes of it
        QCOMPARE(std::raise(SIGINT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGINT);
    }
    QVERIFY(dispositionOf(SIGTERM).sa_handler == termBefore.sa_handler);
    QVERIFY(dispositionOf(SIGHUP).sa_handler == SIG_IGN);
    QCOMPARE(::sigaction(SIGHUP, &hupBefore, nullptr), 0);
}

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
