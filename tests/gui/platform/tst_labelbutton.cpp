/*
 * Checks that a LabelButton behaves as a push button for assistive technology, the keyboard and
 * the mouse, and that it shows when it has the focus. Each test builds its own Form, a shown
 * window with a line field and two buttons, and acts on the buttons through the accessibility
 * interface or simulated input. Clicks are counted with a signal spy, and the focus mark is found
 * by comparing grabbed images.
 */
#include "gui/platform/LabelButton.h"

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

// A window with a line field and two label-buttons, as the forms have them.
struct Form {
    QWidget window;
    // The window is the parent and deletes the three widgets. With no tab order set, Tab follows
    // the order of creation, so tabReachesItAndAClickLeavesTheFocus depends on field, send, other
    // staying in this order.
    QLineEdit* field = new QLineEdit(&window);
    LabelButton* send = new LabelButton(&window);
    LabelButton* other = new LabelButton(&window);

    Form() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(send);
        layout->addWidget(other);
        send->setText(QStringLiteral("&Send"));
        other->setText(QStringLiteral("Background Color"));
        window.show();
        // Activation is only requested here; the window system may grant it later, so tests that
        // need the focus wait for it themselves.
        window.activateWindow();
    }
};

class TestLabelButton : public QObject {
    Q_OBJECT
private slots:
    void isAPushButtonToAssistiveTechnology();
    void pressActionClicks_data();
    void pressActionClicks();
    void keysActivate_data();
    void keysActivate();
    void tabReachesItAndAClickLeavesTheFocus();
    void focusMarkShows();
};

void TestLabelButton::isAPushButtonToAssistiveTechnology() {
    Form form;
    // Qt owns the interface and keeps it for the widget, so it is not deleted here.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(form.send);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::Button);
    // The caption without its access-key mark; the value is no part of the name.
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Send"));
    QVERIFY(face->state().focusable);
    QVERIFY(face->actionInterface());
    QVERIFY(
        face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // A name given to it is read instead of the caption.
    form.other->setAccessibleName(QStringLiteral("Transcript colour"));
    QCOMPARE(QAccessible::queryAccessibleInterface(form.other)->text(QAccessible::Name),
             QStringLiteral("Transcript colour"));
    // The caption changed: the name follows it.
    form.send->setText(QStringLiteral("Listen"));
    // The interface fetched before the change is used again, so the name has to be worked out when
    // asked for, not stored at creation.
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Listen"));
}

void TestLabelButton::pressActionClicks_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled: no press") << false;
}

void TestLabelButton::pressActionClicks() {
    QFETCH(bool, enabled);
    Form form;
    form.send->setEnabled(enabled);
    QSignalSpy clicked(form.send, &LabelButton::clicked);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(form.send);
    QCOMPARE(
        face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
        enabled);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press runs after the request returns.
    QCOMPARE(clicked.size(), 0);
    if (enabled) {
        QVERIFY(clicked.wait(10000));
    } else {
        // No signal is expected here, so there is nothing to wait for. Running the event loop
        // twice gives a wrongly queued press the chance to arrive before the count.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(clicked.size(), enabled ? 1 : 0);
}

void TestLabelButton::keysActivate_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("clicks");
    QTest::newRow("Space") << int(Qt::Key_Space) << 0 << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << 1;
    // Keypad Enter carries KeypadModifier, so the button can't simply demand that no modifier is
    // set; Ctrl+Return below must still do nothing.
    QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("a letter") << int(Qt::Key_A) << 0 << 0;
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 0;
}

void TestLabelButton::keysActivate() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, clicks);
    Form form;
    QSignalSpy clicked(form.send, &LabelButton::clicked);
    QTest::keyClick(form.send, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Counted without running the event loop: a key clicks at once, unlike the press action.
    QCOMPARE(clicked.size(), clicks);
}

void TestLabelButton::tabReachesItAndAClickLeavesTheFocus() {
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.window));
    form.field->setFocus();
    QTest::keyClick(form.field, Qt::Key_Tab);
    QTRY_VERIFY(form.send->hasFocus());
    QTest::keyClick(form.send, Qt::Key_Tab);
    QTRY_VERIFY(form.other->hasFocus());
    // A mouse click presses it and leaves the focus where it is.
    form.field->setFocus();
    // The focus was on this button after the second Tab and has just gone back to the field, so a
    // click that took the focus would show.
    QSignalSpy clicked(form.other, &LabelButton::clicked);
    QTest::mouseClick(form.other, Qt::LeftButton);
    QCOMPARE(clicked.size(), 1);
    QVERIFY(form.field->hasFocus());
}

void TestLabelButton::focusMarkShows() {
    Form form;
    QVERIFY(QTest::qWaitForWindowActive(&form.window));
    // Keeps the focus off the button, so that the first picture is taken without the mark.
    form.field->setFocus();
    const QImage plain = form.send->grab().toImage();
    form.send->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(form.send->hasFocus());
    const QImage focused = form.send->grab().toImage();
    QCOMPARE(focused.size(), plain.size());
    // The mark lies inside the border; the border and the face keep their look.
    QVERIFY(focused != plain);
    // The corner stands for the border, and column 1 at half height for the face just inside it.
    // Equal sizes, checked above, make the same coordinates comparable in both pictures.
    QCOMPARE(focused.pixel(0, 0), plain.pixel(0, 0));
    const int y = plain.height() / 2;
    QCOMPARE(focused.pixel(1, y), plain.pixel(1, y));
    bool markOnLeftEdge = false;
    // One differing pixel in column 3 is enough, so a dotted mark passes as well as a solid one.
    // The top and bottom three rows are left out; with a height of 20, rows 3 to 16 are searched.
    for (int row = 3; row < plain.height() - 3; ++row)
        markOnLeftEdge = markOnLeftEdge || focused.pixel(3, row) != plain.pixel(3, row);
    QVERIFY(markOnLeftEdge);
}

QTEST_MAIN(TestLabelButton)
#include "tst_labelbutton.moc"
