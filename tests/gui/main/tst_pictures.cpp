/*
 * Loads each listed picture from its Qt resource path and checks that it decodes and has the
 * expected pixel size. picturesLoad_data fills a table, and Qt Test runs picturesLoad once for
 * each row of it.
 */
#include <QImage>
#include <QTest>

// The pictures the windows name are linked into the GUI library.
class TestPictures : public QObject {
    Q_OBJECT

private slots:
    void picturesLoad_data();
    void picturesLoad();
};

void TestPictures::picturesLoad_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("background") << QStringLiteral(":/korvel/bg.png") << QSize(577, 265);
    QTest::newRow("bold") << QStringLiteral(":/korvel/bold.png") << QSize(16, 16);
    QTest::newRow("italic") << QStringLiteral(":/korvel/italic.png") << QSize(16, 16);
    QTest::newRow("underline") << QStringLiteral(":/korvel/underline.png") << QSize(16, 16);
    QTest::newRow("colours") << QStringLiteral(":/korvel/colors.png") << QSize(16, 16);
    QTest::newRow("minimise") << QStringLiteral(":/korvel/min.png") << QSize(17, 17);
    QTest::newRow("close") << QStringLiteral(":/korvel/close.png") << QSize(17, 17);
}

void TestPictures::picturesLoad() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    const QImage image(path);
    // A missing resource or unreadable data gives a null image, so this check comes first and
    // names the path instead of reporting a wrong size.
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
}

QTEST_GUILESS_MAIN(TestPictures)
#include "tst_pictures.moc"
