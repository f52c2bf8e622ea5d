#include "core/platform/SocketLink.h"

#include <QStringList>
#include <QTest>

// What the caller gave counts as sent only as its ciphertext reaches the
// system: the figures a sender's progress and completion are told from.
class TestSendRun : public QObject {
    Q_OBJECT
private slots:
    void countsInTheCallersBytes_data();
    void countsInTheCallersBytes();
};

// Each row is a script of what a TLS socket tells, one step a line:
//   seal P Q             P bytes of plaintext encrypted, Q bytes of ciphertext queued before them
//   handshake C          C bytes of the handshake's ciphertext passed to the system
//   write C Q => S U T   C bytes of ciphertext passed, Q still queued: S of the run
//                        sent, U encrypted and unsent, T "new" when S is to be told
//   end T                all of it out, the run of T bytes complete
//   reset                a new connection
void TestSendRun::countsInTheCallersBytes_data() {
    QTest::addColumn<QStringList>("steps");
    // 1000 bytes of plaintext make 1100 of ciphertext in these scripts.
    QTest::newRow("one run, written in two pieces") << QStringList{
        "seal 1000 0",
        "write 500 600 => 454 546 new",
        "write 600 0 => 1000 0 new",
        "end 1000",
    };
    QTest::newRow("whole only with its last cipher byte") << QStringList{
        "seal 1000 0",
        "write 1099 1 => 999 1 new",
        "write 1 0 => 1000 0 new",
        "end 1000",
    };
    QTest::newRow("the handshake's bytes are not the run's") << QStringList{
        "handshake 300", "seal 1000 0", "write 550 550 => 500 500 new", "write 550 0 => 1000 0 new",
        "end 1000",
    };
    QTest::newRow("ciphertext queued ahead is not the run's") << QStringList{
        "seal 1000 200",
        "write 100 1200 => 0 1000 same",
        "write 100 1100 => 0 1000 same",
        "write 550 550 => 500 500 new",
        "write 550 0 => 1000 0 new",
        "end 1000",
    };
    QTest::newRow("two pieces of plaintext queued") << QStringList{
        "seal 1000 0",
        "seal 1000 1100",
        "write 1100 1100 => 1000 1000 new",
        "write 550 550 => 1500 500 new",
        "write 550 0 => 2000 0 new",
        "end 2000",
    };
    QTest::newRow("the next run counts from zero") << QStringList{
        "seal 1000 0", "write 1100 0 => 1000 0 new", "end 1000",
        "seal 18 0",   "write 40 0 => 18 0 new",     "end 18",
    };
    QTest::newRow("a new connection forgets the last") << QStringList{
        "seal 1000 0", "write 500 600 => 454 546 new", "reset",
        "seal 10 0",   "write 20 0 => 10 0 new",       "end 10",
    };
    QTest::newRow("nothing encrypted is nothing sealed") << QStringList{
        "seal 0 0",
        "write 40 0 => 0 0 same",
        "end 0",
    };
}

void TestSendRun::countsInTheCallersBytes() {
    QFETCH(QStringList, steps);
    SendRun run;
    for (const QString& step : std::as_const(steps)) {
        const QStringList word = step.split(u' ', Qt::SkipEmptyParts);
        const auto number = [&](int i) {
            return word.value(i).toLongLong();
        };
        const QString& verb = word.first();
        if (verb == QStringLiteral("seal")) {
            run.sealed(number(1), number(2));
        } else if (verb == QStringLiteral("handshake")) {
            run.cipherWritten(number(1));
        } else if (verb == QStringLiteral("write") && word.size() == 7) {
            run.cipherWritten(number(1));
            const qint64 sent = run.settle(number(2));
            QVERIFY2(sent == number(4), qPrintable(step + QStringLiteral(": sent %1").arg(sent)));
            QVERIFY2(run.sealedUnsent() == number(5),
                     qPrintable(step + QStringLiteral(": unsent %1").arg(run.sealedUnsent())));
            QVERIFY2(run.grown(sent) == (word.at(6) == QStringLiteral("new")), qPrintable(step));
        } else if (verb == QStringLiteral("end")) {
            QVERIFY2(run.sealedAllOut(), qPrintable(step));
            QCOMPARE(run.total(), number(1));
            run.end();
            QCOMPARE(run.total(), qint64(0));
        } else if (verb == QStringLiteral("reset")) {
            run.reset();
        } else {
            QFAIL(qPrintable(QStringLiteral("not a step: ") + step));
        }
    }
}

QTEST_GUILESS_MAIN(TestSendRun)
#include "tst_sendrun.moc"
