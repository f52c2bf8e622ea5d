#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

// A short help of the program in a window of its own, read-only.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // settingsFolder: the folder whose Settings.ini is in use, named in the help.
    explicit HelpWindow(const QString& settingsFolder, QWidget* parent = nullptr);
    ~HelpWindow() override;

    // The help page with the settings folder filled in.
    static QString helpHtml(const QString& settingsFolder);

    QTextBrowser& browser() { return *m_browser; }

private:
    QTextBrowser* m_browser;
};
