#include "gui/platform/QtDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace {

using Answer = Dialogs::Answer;

// What an open box showed.
struct Seen {
    bool opened = false;
    QString title;
    QStringList texts; // of every label that shows text
    bool allPlain = true;
    bool anyBuddy = false;
    QString field; // what the answer field held
};

// Looks at the real box once it is open, then answers it: checked on each
// turn of the event loop, so no pause stands for the box's opening.
class WhenOpen {
public:
    WhenOpen(Seen& seen, std::function<void(QDialog&)> answer) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this, &seen, answer = std::move(answer)] {
                             auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                             if (!box)
                                 return;
                             m_timer.stop();
                             read(*box, seen);
                             answer(*box);
                         });
        m_timer.start();
    }

private:
    static void read(const QDialog& box, Seen& seen) {
        seen.opened = true;
        seen.title = box.windowTitle();
        for (const QLabel* label : box.findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue; // the icon
            seen.texts << label->text();
            seen.allPlain = seen.allPlain && label->textFormat() == Qt::PlainText;
            seen.anyBuddy = seen.anyBuddy || label->buddy() != nullptr;
        }
        if (const auto* field = box.findChild<QLineEdit*>())
            seen.field = field->text();
    }

    QTimer m_timer;
};

void type(QDialog& box, const QString& text) {
    box.findChild<QLineEdit*>()->setText(text);
    box.accept();
}

// What a message box showed of its buttons.
struct ButtonsSeen {
    QString defaultButton;
    QStringList texts; // sorted
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Reads the box's buttons, then answers it as press says: "Enter", "Escape",
// "close" (the window closed, as by its title bar), or a button's text.
void readAndPress(QMessageBox& box, const QString& press, ButtonsSeen& seen) {
    seen.icon = box.icon();
    if (box.defaultButton())
        seen.defaultButton = box.defaultButton()->text();
    for (QAbstractButton* button : box.buttons())
        seen.texts << button->text();
    seen.texts.sort();
    if (press == QLatin1String("Enter") || press == QLatin1String("Escape")) {
        QTest::keyClick(&box, press == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
        return;
    }
    if (press == QLatin1String("close")) {
        box.close();
        return;
    }
    for (QAbstractButton* button : box.buttons())
        if (button->text() == press)
            button->click();
}

} // namespace

class TestQtDialogs : public QObject {
    Q_OBJECT
private slots:
    void boxesShowTheTextAsItIs_data();
    void boxesShowTheTextAsItIs();
    void cancelledInputBoxGivesNothing();
    void warningDefaultsToDisconnect_data();
    void warningDefaultsToDisconnect();
    void keptPartQuestionDefaultsToContinue_data();
    void keptPartQuestionDefaultsToContinue();
    void askedWithoutWaiting_data();
    void askedWithoutWaiting();
    void askedTextWithoutWaiting();
    void askedBoxGoneWithItsWindowIsCancelled();
    void askedColorWithoutWaiting();
};

// Texts as a peer could send them: none may be read as markup or shortcut keys.
void TestQtDialogs::boxesShowTheTextAsItIs_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("bold and a local picture") << QStringLiteral("<b>x</b><img src='/a/local.png'>");
    QTest::newRow("coloured link")
        << QStringLiteral("<a href='file:///etc/passwd'><font color=red>open me</font></a>");
    QTest::newRow("whole page") << QStringLiteral("<html><body><h1>big</h1></body></html>");
    QTest::newRow("entities and shortcut marks") << QStringLiteral("&lt;R&amp;D&gt; &Quit && go");
}

void TestQtDialogs::boxesShowTheTextAsItIs() {
    QFETCH(QString, text);
    QtDialogs dialogs;

    Seen message;
    {
        WhenOpen open(message, [](QDialog& box) {
            static_cast<QMessageBox&>(box).button(QMessageBox::Yes)->click();
        });
        QCOMPARE(dialogs.messageBox(text, Dialogs::Buttons::YesNo, Dialogs::Icon::Critical),
                 Answer::Yes);
    }
    QVERIFY(message.opened);
    QCOMPARE(message.title, QString::fromLatin1(Dialogs::Title));
    QCOMPARE(message.texts, QStringList{text});
    QVERIFY(message.allPlain);

    // The prompt and the title; the default answer is plain in its field.
    Seen input;
    const QString typed = QStringLiteral("<i>new</i> nick");
    {
        WhenOpen open(input, [&](QDialog& box) { type(box, typed); });
        QCOMPARE(dialogs.inputBox(text, text, QStringLiteral("<u>old</u>")),
                 std::optional<QString>(typed));
    }
    QVERIFY(input.opened);
    QCOMPARE(input.title, text);
    QCOMPARE(input.texts, QStringList{text});
    QVERIFY(input.allPlain);
    QVERIFY(!input.anyBuddy); // with a buddy, "&Quit" would make Alt+Q a shortcut
    QCOMPARE(input.field, QStringLiteral("<u>old</u>"));
}

void TestQtDialogs::cancelledInputBoxGivesNothing() {
    QtDialogs dialogs;
    Seen seen;
    WhenOpen open(seen, [](QDialog& box) { box.reject(); });
    QCOMPARE(dialogs.inputBox(QStringLiteral("Nickname:"), QStringLiteral("Nick"),
                              QStringLiteral("Ann")),
             std::nullopt);
    QVERIFY(seen.opened);
}

// The warning about a changed key: Disconnect is the answer unless Continue
// is pressed; Enter and Escape give Disconnect.
void TestQtDialogs::warningDefaultsToDisconnect_data() {
    QTest::addColumn<QString>("press"); // a button's text, or a key
    QTest::addColumn<int>("answer");
    QTest::newRow("Continue") << "Continue" << int(Answer::Continue);
    QTest::newRow("Disconnect") << "Disconnect" << int(Answer::Disconnect);
    QTest::newRow("Enter") << "Enter" << int(Answer::Disconnect);
    QTest::newRow("Escape") << "Escape" << int(Answer::Disconnect);
}

void TestQtDialogs::warningDefaultsToDisconnect() {
    QFETCH(QString, press);
    QFETCH(int, answer);
    QtDialogs dialogs;
    Seen seen;
    ButtonsSeen buttons;
    WhenOpen open(seen, [&](QDialog& dialog) {
        readAndPress(static_cast<QMessageBox&>(dialog), press, buttons);
    });
    QCOMPARE(int(dialogs.messageBox(QStringLiteral("Bob's key has changed since you verified it."),
                                    Dialogs::Buttons::DisconnectContinue, Dialogs::Icon::Warning)),
             answer);
    QVERIFY(seen.opened);
    QCOMPARE(buttons.defaultButton, QStringLiteral("Disconnect"));
    QCOMPARE(buttons.texts,
             (QStringList{QStringLiteral("Continue"), QStringLiteral("Disconnect")}));
    QCOMPARE(buttons.icon, QMessageBox::Warning);
    QVERIFY(seen.allPlain);
}

// A file offered again of which a part is kept: Continue is the default
// (Enter); Escape and closing the box refuse the file.
void TestQtDialogs::keptPartQuestionDefaultsToContinue_data() {
    QTest::addColumn<QString>("press"); // a button's text, a key, or "close"
    QTest::addColumn<int>("answer");
    QTest::newRow("Continue") << "Continue" << int(Answer::Continue);
    QTest::newRow("Start over") << "Start over" << int(Answer::StartOver);
    QTest::newRow("Refuse") << "Refuse" << int(Answer::Refuse);
    QTest::newRow("Enter") << "Enter" << int(Answer::Continue);
    QTest::newRow("Escape") << "Escape" << int(Answer::Refuse);
    QTest::newRow("closed") << "close" << int(Answer::Refuse);
}

void TestQtDialogs::keptPartQuestionDefaultsToContinue() {
    QFETCH(QString, press);
    QFETCH(int, answer);
    QtDialogs dialogs;
    Seen seen;
    ButtonsSeen buttons;
    WhenOpen open(seen, [&](QDialog& dialog) {
        readAndPress(static_cast<QMessageBox&>(dialog), press, buttons);
    });
    // The name comes from the peer: it shows as it is.
    const QString text =
        QStringLiteral("<b>film.mkv</b>: 3.6 GB of 4.0 GB arrived before. Continue it?");
    QCOMPARE(int(dialogs.messageBox(text, Dialogs::Buttons::ContinueStartOverRefuse,
                                    Dialogs::Icon::Information)),
             answer);
    QVERIFY(seen.opened);
    QCOMPARE(seen.title, QString::fromLatin1(Dialogs::Title));
    QCOMPARE(seen.texts, QStringList{text});
    QVERIFY(seen.allPlain);
    QCOMPARE(buttons.defaultButton, QStringLiteral("Continue"));
    QCOMPARE(buttons.texts, (QStringList{QStringLiteral("Continue"), QStringLiteral("Refuse"),
                                         QStringLiteral("Start over")}));
    QCOMPARE(buttons.icon, QMessageBox::Information);
}

// The asking form: the call returns with the box open, the answer comes from
// the event loop as the blocking box would give it, and a box whose asker
// goes closes without one.
void TestQtDialogs::askedWithoutWaiting_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("press"); // a button's text, a key, "close"; empty: the asker goes
    QTest::addColumn<int>("answer");    // -1: none
    const int disconnect = int(Dialogs::Buttons::DisconnectContinue);
    const int kept = int(Dialogs::Buttons::ContinueStartOverRefuse);
    const int yesNo = int(Dialogs::Buttons::YesNo);
    QTest::newRow("key, Continue") << disconnect << "Continue" << int(Answer::Continue);
    QTest::newRow("key, Enter") << disconnect << "Enter" << int(Answer::Disconnect);
    QTest::newRow("key, Escape") << disconnect << "Escape" << int(Answer::Disconnect);
    QTest::newRow("key, asker goes") << disconnect << "" << -1;
    QTest::newRow("kept, Start over") << kept << "Start over" << int(Answer::StartOver);
    QTest::newRow("kept, Enter") << kept << "Enter" << int(Answer::Continue);
    QTest::newRow("kept, closed") << kept << "close" << int(Answer::Refuse);
    QTest::newRow("offer, &Yes") << yesNo << "&Yes" << int(Answer::Yes);
    QTest::newRow("offer, Escape") << yesNo << "Escape" << int(Answer::No);
    QTest::newRow("offer, asker goes") << yesNo << "" << -1;
    QTest::newRow("notice, Enter") << int(Dialogs::Buttons::Ok) << "Enter" << int(Answer::Ok);
}

void TestQtDialogs::askedWithoutWaiting() {
    QFETCH(int, buttons);
    QFETCH(QString, press);
    QFETCH(int, answer);
    QtDialogs dialogs;
    auto asker = std::make_unique<QObject>();
    int answered = -1;
    int answers = 0;
    const QString text = QStringLiteral("<i>Bob</i> asks");
    dialogs.ask({text, Dialogs::Buttons(buttons), Dialogs::Icon::Warning}, asker.get(),
                [&](Answer given) {
                    answered = int(given);
                    ++answers;
                });
    QCOMPARE(answers, 0); // returned with the box open
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QCOMPARE(box->text(), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    if (press.isEmpty()) {
        asker.reset();
    } else {
        ButtonsSeen seen;
        readAndPress(*box, press, seen);
    }
    QTRY_VERIFY(!box); // gone, answered or not
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(answers, answer < 0 ? 0 : 1);
    QCOMPARE(answered, answer);
}

void TestQtDialogs::askedTextWithoutWaiting() {
    QtDialogs dialogs;
    QObject asker;
    std::optional<QString> typed;
    int answers = 0;
    const auto ask = [&] {
        dialogs.askText(QStringLiteral("Another nickname:"), QStringLiteral("In use"), &asker,
                        [&](std::optional<QString> text) {
                            typed = std::move(text);
                            ++answers;
                        });
    };
    ask();
    QCOMPARE(answers, 0);
    QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
    type(*qobject_cast<QDialog*>(QApplication::activeModalWidget()), QStringLiteral("Ann2"));
    QTRY_COMPARE(answers, 1);
    QCOMPARE(typed, std::optional<QString>(QStringLiteral("Ann2")));

    ask();
    QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
    qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject();
    QTRY_COMPARE(answers, 2);
    QCOMPARE(typed, std::nullopt);
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

// The window a box belongs to goes while the box is open: the question is
// answered as cancelled, once, rather than waiting for ever.
void TestQtDialogs::askedBoxGoneWithItsWindowIsCancelled() {
    QtDialogs dialogs;
    QObject asker;
    auto window = std::make_unique<QWidget>();
    window->show();
    QApplication::setActiveWindow(window.get());
    QTRY_COMPARE(QApplication::activeWindow(), window.get());
    QList<int> answers;
    dialogs.ask(
        {QStringLiteral("Recieve this file?"), Dialogs::Buttons::YesNo, Dialogs::Icon::Information},
        &asker, [&](Answer given) { answers << int(given); });
    QTRY_VERIFY(QApplication::activeModalWidget());
    QCOMPARE(QApplication::activeModalWidget()->parentWidget(), window.get());
    window.reset();
    QVERIFY(!QApplication::activeModalWidget());
    QTRY_COMPARE(answers, QList<int>{int(Answer::No)});
}

// The colour picker asked the same way: open when the call returns, the colour
// chosen (as a 0x00BBGGRR value) or nothing when cancelled, and closed without
// an answer once its asker goes.
void TestQtDialogs::askedColorWithoutWaiting() {
    QtDialogs dialogs;
    auto asker = std::make_unique<QObject>();
    QList<std::optional<quint32>> answers;
    const auto ask = [&] {
        dialogs.askColor(0x000000FF, asker.get(),
                         [&](std::optional<quint32> color) { answers << color; });
    };
    const auto openPicker = [] {
        return qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
    };
    ask();
    QVERIFY(answers.isEmpty());
    QTRY_VERIFY(openPicker());
    QCOMPARE(openPicker()->currentColor(), QColor(0xFF, 0, 0)); // it starts from the one given
    openPicker()->setCurrentColor(QColor(0x11, 0x22, 0x33));
    openPicker()->accept();
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.first(), std::optional<quint32>(0x00332211));

    ask();
    QTRY_VERIFY(openPicker());
    openPicker()->reject();
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers.last(), std::nullopt);

    ask();
    QTRY_VERIFY(openPicker());
    asker.reset();
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QCoreApplication::processEvents();
    QCOMPARE(answers.size(), 2);
}

QTEST_MAIN(TestQtDialogs)
#include "tst_qtdialogs.moc"
