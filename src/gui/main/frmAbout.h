#pragma once

#include "ui_frmAbout.h"

#include <QDialog>
#include <QString>

#include <functional>

class Dialogs;

// The About box: the program's title and version, "OK" to close it, and
// "System Info..." to tell what the program runs on.
class frmAbout : public QDialog, private Ui::frmAbout {
    Q_OBJECT
public:
    // systemInfo gives the text that "System Info..." shows, gathered when asked.
    frmAbout(Dialogs& dialogs, std::function<QString()> systemInfo, QWidget* parent = nullptr);
    ~frmAbout() override;

    static QString versionText();

private:
    Dialogs& m_dialogs;
    std::function<QString()> m_systemInfo;
};
