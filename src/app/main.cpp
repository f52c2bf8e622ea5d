/*
 * Sets up Qt, settles the profile folder and runs the application object until the event loop
 * ends. The folder must be known before KorvelApp is built, since its constructor loads the
 * options from there. Without a folder the program ends with 1.
 */
#include "app/KorvelApp.h"
#include "app/ProfileFolder.h"
#include "app/StartNotices.h"
#include "gui/platform/SystemFonts.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Comes before QApplication, whose construction can already print such notices.
    keepStartNoticesInTheTrace();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    // No organization name: the user's configuration folder is then
    // ~/.config/KorvelChat, not ~/.config/KorvelChat/KorvelChat.

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A private conversation between two people over one direct connection."));
    parser.addHelpOption();
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Keep the settings, identity and verified peers in <folder> (also "
                       "KORVELCHAT_PROFILE=<folder>): a second copy on this machine wants a "
                       "folder of its own."),
        QStringLiteral("folder"));
    parser.addOption(profile);
    // Exits the process itself on --help or an unknown option, before any folder is made.
    parser.process(app);

    const QString programFolder = QApplication::applicationDirPath();
    // The option wins over the environment variable; an empty value from either leaves the choice
    // to the marks.
    const QString chosen = parser.isSet(profile)
                               ? parser.value(profile)
                               : qEnvironmentVariable(ProfileFolder::EnvironmentVariable);
    QString error;
    const QString folder = ProfileFolder::choose(programFolder, chosen, &error);
    if (folder.isEmpty()) {
        std::fprintf(stderr, "korvelchat: %s\n", qPrintable(error));
        return 1;
    }
    // A failed move is only reported, and the start goes on with the new folder.
    if (!ProfileFolder::moveOldProfile(programFolder, folder, &error))
        std::fprintf(stderr, "korvelchat: %s\n", qPrintable(error));

    useFormFonts();
    // Declared after app, so it is destroyed while QApplication still exists.
    KorvelApp korvel(programFolder, folder);
    korvel.start();
    return QApplication::exec();
}
