#include "core/transfer/FormShape.h"

#include <QTest>

using FormShape::RoundRect;

Q_DECLARE_METATYPE(RoundRect)

class TestFormShape : public QObject {
    Q_OBJECT
private slots:
    void region_data();
    void region();
    void rowsFollowTheCorners();
    void twipsPerPixel();
};

void TestFormShape::region_data() {
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("offset");
    QTest::addColumn<RoundRect>("expected");
    QTest::newRow("15 twips") << 15.0 << 1.0 << 0 << RoundRect{59, 51, 599, 318, 154, 266};
    // 73.75, 63.75, 748.75, 397.5, 192.5, 332.5: the halves go to the even neighbour.
    QTest::newRow("12 twips") << 12.0 << 1.0 << 0 << RoundRect{74, 64, 749, 398, 192, 332};
    QTest::newRow("offset") << 15.0 << 1.0 << 10 << RoundRect{69, 61, 609, 328, 154, 266};
    QTest::newRow("half scale") << 15.0 << 0.5 << 0 << RoundRect{30, 26, 300, 159, 77, 133};
}

void TestFormShape::region() {
    QFETCH(double, twips);
    QFETCH(double, scale);
    QFETCH(int, offset);
    QFETCH(RoundRect, expected);
    const RoundRect got = FormShape::CreateFormRegion(scale, scale, offset, offset, twips, twips);
    QCOMPARE(got.left, expected.left);
    QCOMPARE(got.top, expected.top);
    QCOMPARE(got.right, expected.right);
    QCOMPARE(got.bottom, expected.bottom);
    QCOMPARE(got.ellipseWidth, expected.ellipseWidth);
    QCOMPARE(got.ellipseHeight, expected.ellipseHeight);
}

void TestFormShape::rowsFollowTheCorners() {
    const RoundRect shape{59, 51, 599, 318, 154, 266};
    const QList<QRect> rows = FormShape::rows(shape);
    QCOMPARE(rows.size(), 267);
    QRect bounds;
    for (const QRect& row : rows)
        bounds |= row;
    // Right and bottom edges lie outside, as for a window region.
    QCOMPARE(bounds, QRect(QPoint(59, 51), QPoint(598, 317)));

    // The middle row is the whole width; the top and bottom rows are cut by
    // the corner ellipse, which is almost as high as the shape.
    const QRect middle = rows.at(133);
    QCOMPARE(middle.left(), 59);
    QCOMPARE(middle.width(), 540);
    const QRect top = rows.first();
    QCOMPARE(top.top(), 51);
    QVERIFY(top.left() > 59 + 50);
    QCOMPARE(top.left() - 59, 598 - top.right()); // symmetric
    QCOMPARE(rows.last().left(), top.left());     // top and bottom alike
    // Rows widen from the top edge towards the middle.
    for (int i = 1; i <= 133; ++i)
        QVERIFY(rows.at(i).width() >= rows.at(i - 1).width());

    QVERIFY(FormShape::rows(RoundRect{10, 10, 10, 20, 4, 4}).isEmpty());
}

void TestFormShape::twipsPerPixel() {
    QCOMPARE(FormShape::twipsPerPixel(96), 15.0);
    QCOMPARE(FormShape::twipsPerPixel(120), 12.0);
    QCOMPARE(FormShape::twipsPerPixel(0), 15.0);
}

QTEST_GUILESS_MAIN(TestFormShape)
#include "tst_formshape.moc"
