/*
 * Reads Qt's font database and edits its application-wide substitution table; the Arial substitute
 * set by useFormFonts also steers the match that systemFontFamilies tests.
 */
#include "gui/platform/SystemFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

namespace {

constexpr char Arial[] = "Arial";

bool isArialCompatible(const QString& family) {
    return family.compare(u"Liberation Sans", Qt::CaseInsensitive) == 0 ||
           family.compare(u"Arimo", Qt::CaseInsensitive) == 0;
}

} // namespace

QStringList systemFontFamilies() {
    QStringList families = QFontDatabase::families();
    const QString arial = QLatin1StringView(Arial);
    // QFontInfo gives the family really matched, not the one asked for: a match to Arimo adds
    // "Arial", one to DejaVu Sans does not.
    if (!families.contains(arial) && isArialCompatible(QFontInfo(QFont(arial)).family()))
        families.append(arial);
    return families;
}

void useFormFonts() {
    const QString form = QLatin1StringView(FormFontFamily);
    for (const char* named : {"MS Sans Serif", "Comic Sans MS", "Arial"}) {
        const QString family = QLatin1StringView(named);
        // Substitutes are tried only after the named family itself, so an installed Arial still
        // wins.
        if (!QFont::substitutes(family).contains(form))
            QFont::insertSubstitution(family, form);
    }
    QFont standard = QGuiApplication::font();
    // Without the form family installed the default stays; otherwise only the family changes, and
    // the size carries over.
    if (QFontInfo(standard).fixedPitch() && QFontDatabase::families().contains(form)) {
        standard.setFamilies({form});
        QGuiApplication::setFont(standard);
    }
}
