/*
 * Builds a dialog around a read-only text browser and fills it once, in the constructor, with the
 * page from helpHtml(). That static function reads the page from the program's resources and puts
 * the settings folder in place of a marker.
 */
#include "gui/main/HelpWindow.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {
constexpr char HelpResource[] = ":/korvel/help.html";
// Must match the marker in the page letter for letter, or the folder is not filled in.
constexpr char FolderMark[] = "@SETTINGS_FOLDER@";
} // namespace

HelpWindow::HelpWindow(const QString& settingsFolder, QWidget* parent)
    : QDialog(parent), m_browser(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Korvel Chat Help"));
    setAccessibleName(QStringLiteral("Korvel Chat Help"));
    setAccessibleDescription(QStringLiteral("How to use Korvel Chat"));

    m_browser->setObjectName(QStringLiteral("txtHelp"));
    m_browser->setReadOnly(true);
    // A click on a link then leaves the help page in place instead of loading the target.
    m_browser->setOpenLinks(false);
    m_browser->setAccessibleName(QStringLiteral("Help text"));
    m_browser->setAccessibleDescription(
        QStringLiteral("Hosting, connecting, sending a file, speech and where the settings live"));
    m_browser->setHtml(helpHtml(settingsFolder));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* close = buttons->button(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("cmdClose"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setAccessibleDescription(QStringLiteral("Closes the help window"));
    // The standard Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    layout->addWidget(buttons);
    resize(520, 480);
}

HelpWindow::~HelpWindow() = default;

QString HelpWindow::helpHtml(const QString& settingsFolder) {
    QFile file(QString::fromLatin1(HelpResource));
    // A page that cannot be opened gives an empty string, and so an empty window.
    QString html = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    // Escaped because the folder goes into HTML: the "&" in a folder named "R&D" must not start an
    // entity.
    return html.replace(QLatin1String(FolderMark),
                        QDir::toNativeSeparators(settingsFolder).toHtmlEscaped());
}
