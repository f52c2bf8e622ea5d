// The windows' context menus (the text boxes' Cut / Copy / Paste ...) open
// without a loop of their own: the event that asks for one returns with the
// menu shown, so the program's end never finds a caller waiting beneath a
// menu. Every widget of the main, options, transfer and verify windows is
// asked for its menu, by mouse and by keyboard.

#include "gui/main/frmMain.h"
#include "support/ChatWindows.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

namespace {

// Whether a loop ran beneath the context menu event sent to widget, and
// whether a menu was open when the event returned (closed again after).
struct Asked {
    bool nested = false;
    bool menuOpen = false;
};

Asked askForMenu(QWidget& widget, QContextMenuEvent::Reason reason) {
    Asked asked;
    const int level = QThread::currentThread()->loopLevel();
    // Runs only if a loop turns inside the event: then it closes the menu,
    // so that the loop returns and the test can fail instead of hanging.
    QTimer inside;
    inside.setSingleShot(true);
    QObject::connect(&inside, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() > level)
            asked.nested = true;
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    inside.start(0);
    const QPoint at(2, 2);
    QContextMenuEvent event(reason, at, widget.mapToGlobal(at));
    QApplication::sendEvent(&widget, &event);
    inside.stop();
    asked.menuOpen = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    return asked;
}

// The widget that takes a text box's mouse events: its viewport when it scrolls.
QWidget& menuTarget(QWidget& box) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(&box))
        return *area->viewport();
    return box;
}

} // namespace

class TestContextMenus : public QObject {
    Q_OBJECT
private slots:
    void noMenuNestsALoop_data();
    void noMenuNestsALoop();
};

void TestContextMenus::noMenuNestsALoop_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QContextMenuEvent::Reason>("reason");
    for (const char* window : {"main", "options", "transfer", "verify"}) {
        QTest::addRow("%s, mouse", window)
            << QString::fromLatin1(window) << QContextMenuEvent::Mouse;
        QTest::addRow("%s, keyboard", window)
            << QString::fromLatin1(window) << QContextMenuEvent::Keyboard;
    }
}

void TestContextMenus::noMenuNestsALoop() {
    QFETCH(QString, window);
    QFETCH(QContextMenuEvent::Reason, reason);
    ChatWindow side(QStringLiteral("Ann"), 0);
    std::unique_ptr<frmVerify> verify;
    QWidget* shown = side.window.get();
    if (window == u"options") {
        shown = &side.config->show();
    } else if (window == u"transfer") {
        shown = &side.transfers->show();
    } else if (window == u"verify") {
        verify = std::make_unique<frmVerify>(VerifyContext{
            side.dialogs,
            side.speech,
            [] { return SpeechSettings{}; },
            [] { return Session::Security::EncryptedNotVerified; },
            [] { return QStringLiteral("12345 67890 12345 67890"); },
            [] { return QStringLiteral("Bob"); },
            [](QString*) { return true; },
        });
        verify->show();
        shown = verify.get();
    }
    QVERIFY(QTest::qWaitForWindowExposed(shown));

    const QList<QWidget*> widgets = shown->findChildren<QWidget*>();
    int textBoxes = 0;
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || widget->isWindow())
            continue;
        const Asked asked = askForMenu(*widget, reason);
        QVERIFY2(!asked.nested, qPrintable(widget->metaObject()->className() + QStringLiteral(" ") +
                                           widget->objectName()));
    }
    // The text boxes have menus (a disabled one has none), and each one is
    // open when its event returns.
    for (QWidget* widget : widgets) {
        if (!widget->isVisible() || !widget->isEnabled() || widget->isWindow() ||
            widget->contextMenuPolicy() != Qt::DefaultContextMenu ||
            !(qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget)))
            continue;
        ++textBoxes;
        const Asked asked = askForMenu(menuTarget(*widget), reason);
        QVERIFY2(asked.menuOpen, qPrintable(widget->objectName()));
        QVERIFY(!asked.nested);
    }
    QVERIFY(window == u"verify" || textBoxes > 0);
}

QTEST_MAIN(TestContextMenus)
#include "tst_contextmenus.moc"
