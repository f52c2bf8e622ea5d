/*
 * Puts the version on the form's label, closes the box on cmdOK, and on cmdSysInfo passes freshly
 * gathered text to Dialogs.
 */
#include "gui/main/frmAbout.h"

#include "core/platform/Dialogs.h"
#include "gui/main/Version.h"

frmAbout::frmAbout(Dialogs& dialogs, std::function<QString()> systemInfo, QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_systemInfo(std::move(systemInfo)) {
    // Creates the widgets used below, so it must run first.
    setupUi(this);
    lblVersion->setText(versionText());
    lblVersion->setAccessibleName(versionText());
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdSysInfo, &QPushButton::clicked, this, [this] {
        // m_systemInfo runs at each click, so it must not be empty: calling an empty std::function
        // throws.
        m_dialogs.ask({m_systemInfo(), Dialogs::Buttons::Ok, Dialogs::Icon::Information}, nullptr,
                      {});
    });
}

frmAbout::~frmAbout() = default;

QString frmAbout::versionText() {
    return QStringLiteral("Version ") + QString::fromLatin1(KorvelVersion);
}
