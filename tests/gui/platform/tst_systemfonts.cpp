/*
 * Checks that the offered font list holds every installed family and names Arial exactly once,
 * whether Arial is installed or only drawn with a metric-compatible substitute.
 */
#include "gui/platform/SystemFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

class TestSystemFonts : public QObject {
    Q_OBJECT

private slots:
    void offersTheSystemFamiliesAndArialWhereItIsDrawn();
};

void TestSystemFonts::offersTheSystemFamiliesAndArialWhereItIsDrawn() {
    const QStringList installed = QFontDatabase::families();
    const QStringList offered = systemFontFamilies();
    for (const QString& family : installed)
        QVERIFY2(offered.contains(family), qPrintable(family));
    QCOMPARE(offered.count(QStringLiteral("Arial")), qsizetype(1));

    // With Arial installed nothing is added, so the two lists must be equally long.
    if (installed.contains(QStringLiteral("Arial")))
        QCOMPARE(offered.size(), installed.size());
    else {
        // Offered only because a metric-compatible font stands in for it.
        const QString drawnWith = QFontInfo(QFont(QStringLiteral("Arial"))).family();
        if (drawnWith != QStringLiteral("Liberation Sans") && drawnWith != QStringLiteral("Arimo"))
            QSKIP("No Arial and no metric-compatible font for it on this machine");
        // Only Arial is added: 40 installed families would give 41 offered.
        QCOMPARE(offered.size(), installed.size() + 1);
    }
}

QTEST_MAIN(TestSystemFonts)
#include "tst_systemfonts.moc"
