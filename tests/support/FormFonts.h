#pragma once

#include "gui/platform/SystemFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

// For tests that measure text: the windows drawn in Liberation Sans, loaded
// from fonts-liberation's files by name, whatever else the machine has
// (DejaVu, say, which fontconfig prefers where it is installed). Empty when it
// is in use, else why not (for QSKIP).
inline QString useTestFormFonts() {
    for (const char* file : {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf"}) {
        const QString path =
            QStringLiteral("/usr/share/fonts/truetype/liberation/") + QLatin1StringView(file);
        if (!QFile::exists(path))
            return QStringLiteral("%1 is missing (Debian package fonts-liberation)").arg(path);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0 ||
            !QFontDatabase::applicationFontFamilies(id).contains(QLatin1StringView(FormFontFamily)))
            return QStringLiteral("%1 does not load as %2").arg(path, FormFontFamily);
    }
    useFormFonts();
    return {};
}
