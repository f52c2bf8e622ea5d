// The boxes once the program has begun to end: every question is answered
// inside the call with the answer it carries for that case, and none reaches
// the boxes; until then each goes to the boxes and waits for its answer there.

#include "core/platform/EndingDialogs.h"
#include "support/FakeDialogs.h"

#include <QTest>

#include <optional>

namespace {
using Answer = Dialogs::Answer;
using Buttons = Dialogs::Buttons;
} // namespace

class TestEndingDialogs : public QObject {
    Q_OBJECT
private slots:
    void questionsAnsweredOnceEnding_data();
    void questionsAnsweredOnceEnding();
    void textAndPlaceCancelledOnceEnding();
    void pickersCancelledOnceEnding();
};

void TestEndingDialogs::questionsAnsweredOnceEnding_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("ending"); // the question's answer for the end
    QTest::addColumn<int>("answer");
    QTest::newRow("notice") << int(Buttons::Ok) << int(Answer::No) << int(Answer::Ok);
    QTest::newRow("offer") << int(Buttons::YesNo) << int(Answer::No) << int(Answer::No);
    QTest::newRow("discard the received file")
        << int(Buttons::YesNo) << int(Answer::Yes) << int(Answer::Yes);
    QTest::newRow("changed key") << int(Buttons::DisconnectContinue) << int(Answer::No)
                                 << int(Answer::No);
    QTest::newRow("kept part") << int(Buttons::ContinueStartOverRefuse) << int(Answer::No)
                               << int(Answer::No);
}

void TestEndingDialogs::questionsAnsweredOnceEnding() {
    QFETCH(int, buttons);
    QFETCH(int, ending);
    QFETCH(int, answer);
    FakeDialogs boxes;
    boxes.answerLater = true;
    EndingDialogs dialogs(boxes);
    QObject asker;
    QList<int> answers;
    const Dialogs::Question question{QStringLiteral("Well?"), Buttons(buttons),
                                     Dialogs::Icon::Information, Answer(ending)};
    const auto answered = [&](Answer given) {
        answers << int(given);
    };

    // Before the end, the boxes ask, and the answer waits for the user.
    dialogs.ask(question, &asker, answered);
    QCOMPARE(boxes.openCount(), 1);
    QVERIFY(answers.isEmpty());

    dialogs.beginEnding();
    dialogs.ask(question, &asker, answered);
    QCOMPARE(answers, QList<int>{answer});
    QCOMPARE(boxes.asked.size(), 1); // the second never reached the boxes
}

void TestEndingDialogs::textAndPlaceCancelledOnceEnding() {
    FakeDialogs boxes;
    boxes.inputAnswers << QStringLiteral("Ann2");
    boxes.saveAnswers << QStringLiteral("/tmp/x");
    EndingDialogs dialogs(boxes);
    dialogs.beginEnding();
    int answers = 0;
    const auto cancelled = [&](std::optional<QString> given) {
        QCOMPARE(given, std::nullopt);
        ++answers;
    };
    dialogs.askText(QStringLiteral("Another nickname:"), QStringLiteral("In use"), nullptr,
                    cancelled);
    dialogs.askSaveFile(QString(), QStringLiteral("/tmp/a.txt"), nullptr, cancelled);
    QCOMPARE(answers, 2);
    QVERIFY(boxes.asked.isEmpty());
}

// The pickers reach the boxes until the end begins;
// from then on each is answered at once as cancelled, and none opens.
void TestEndingDialogs::pickersCancelledOnceEnding() {
    FakeDialogs boxes;
    EndingDialogs dialogs(boxes);
    int answers = 0;
    const auto ask = [&](bool chosen) {
        boxes.openAnswers << QStringLiteral("/tmp/a.wav");
        boxes.openManyAnswers << QStringList{QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")};
        boxes.colorAnswers << 0x00112233;
        dialogs.askOpenFile(QString(), QString(), nullptr, [&](std::optional<QString> path) {
            QCOMPARE(path.has_value(), chosen);
            ++answers;
        });
        dialogs.askOpenFiles(QString(), QString(), nullptr, [&](std::optional<QStringList> paths) {
            QCOMPARE(paths.has_value(), chosen);
            ++answers;
        });
        dialogs.askColor(0, nullptr, [&](std::optional<quint32> color) {
            QCOMPARE(color.has_value(), chosen);
            ++answers;
        });
    };
    ask(true);
    QCOMPARE(answers, 3);
    QCOMPARE(boxes.asked.size(), 3);
    dialogs.beginEnding();
    ask(false);
    QCOMPARE(answers, 6);
    QCOMPARE(boxes.asked.size(), 3); // none reached the boxes
}

QTEST_MAIN(TestEndingDialogs)
#include "tst_endingdialogs.moc"
