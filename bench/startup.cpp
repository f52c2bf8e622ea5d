// Starts the program as its main() does, with the settings folder given, and
// ends it as soon as the main window has been painted (see ShownProbe).
//
//   korvel_startup <settings-folder>

#include "ShownProbe.h"

#include "app/KorvelApp.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <settings-folder>\n", argv[0]);
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    QApplication::setOrganizationName(QStringLiteral("KorvelChat"));
    ShownProbe probe;
    app.installEventFilter(&probe);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    KorvelApp korvel(folder, folder);
    korvel.start();
    return QApplication::exec();
}
