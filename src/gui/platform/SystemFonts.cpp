/*
 * Builds the family list from Qt's font database, adding one name that the system itself only
 * substitutes.
 */
#include "gui/platform/SystemFonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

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
    // QFontInfo gives the family really used, not the one asked for: Arial resolved to Arimo
    // passes.
    if (!families.contains(arial) && isArialCompatible(QFontInfo(QFont(arial)).family()))
        families.append(arial);
    return families;
}
