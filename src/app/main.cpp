#include "app/KorvelApp.h"
#include "core/settings/SettingsFile.h"
#include "gui/platform/SystemFonts.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    // No organization name: the user's configuration folder is then
    // ~/.config/KorvelChat, not ~/.config/KorvelChat/KorvelChat.
    useFormFonts();

    const QString programFolder = QApplication::applicationDirPath();
    KorvelApp korvel(programFolder, SettingsFile::folderFor(programFolder));
    korvel.start();
    return QApplication::exec();
}
