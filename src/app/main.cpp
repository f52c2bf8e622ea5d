#include "app/KorvelApp.h"
#include "settings/SettingsFile.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    QApplication::setOrganizationName(QStringLiteral("KorvelChat"));

    const QString programFolder = QApplication::applicationDirPath();
    KorvelApp korvel(programFolder, SettingsFile::folderFor(programFolder));
    korvel.start();
    return QApplication::exec();
}
