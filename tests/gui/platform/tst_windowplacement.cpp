#include "gui/platform/WindowPlacement.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void centredInTheFreePartOfItsScreen_data();
    void centredInTheFreePartOfItsScreen();
    void shownWindowStaysCentred();
};

// Sizes as parts of the screen's free part: (1, 1) is exactly as large.
void TestWindowPlacement::centredInTheFreePartOfItsScreen_data() {
    QTest::addColumn<double>("widthPart");
    QTest::addColumn<double>("heightPart");
    QTest::newRow("small") << 0.25 << 0.5;
    QTest::newRow("as large as the screen") << 1.0 << 1.0;
    QTest::newRow("wider than the screen") << 1.5 << 0.5;
    QTest::newRow("taller than the screen") << 0.5 << 1.5;
    QTest::newRow("larger both ways") << 2.0 << 3.0;
}

void TestWindowPlacement::centredInTheFreePartOfItsScreen() {
    QFETCH(double, widthPart);
    QFETCH(double, heightPart);
    QWidget window;
    const QRect free = window.screen()->availableGeometry();
    QVERIFY(free.isValid());
    window.resize(int(free.width() * widthPart), int(free.height() * heightPart));
    window.move(free.topLeft() + QPoint(37, 11)); // somewhere else first
    centreOnScreen(window);

    const QRect placed = window.frameGeometry();
    // Centred along each way it fits; where it does not, its top left corner
    // (with the title bar) stays on the screen.
    if (placed.width() < free.width())
        QVERIFY2(qAbs(placed.center().x() - free.center().x()) <= 1,
                 qPrintable(QString::number(placed.left())));
    else
        QCOMPARE(placed.left(), free.left());
    if (placed.height() < free.height())
        QVERIFY2(qAbs(placed.center().y() - free.center().y()) <= 1,
                 qPrintable(QString::number(placed.top())));
    else
        QCOMPARE(placed.top(), free.top());
}

void TestWindowPlacement::shownWindowStaysCentred() {
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    centreOnScreen(window);
    const QRect free = window.screen()->availableGeometry();
    QTRY_VERIFY((window.frameGeometry().center() - free.center()).manhattanLength() <= 2);
    // Moving it again where it already is changes nothing.
    const QPoint at = window.pos();
    centreOnScreen(window);
    QCOMPARE(window.pos(), at);
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
