#pragma once

#include "core/session/Session.h"
#include "core/settings/Options.h"

#include <QDialog>
#include <QString>

#include <functional>

class Dialogs;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class ScreenReaderNotices;
class QPushButton;
class SpeechEngine;

// What the Verify window needs: the session's encrypted peer, read at each
// refresh, and the speech the code is read aloud with.
struct VerifyContext {
    Dialogs& dialogs;
    SpeechEngine& speech;
    // The voice, speed and output chosen in the options, at the moment of use.
    std::function<SpeechSettings()> speechSettings;
    std::function<Session::Security()> security;
    std::function<QString()> safetyCode; // groups of five digits; empty when none
    std::function<QString()> peerNick;
    // "Mark as verified": false with the reason when it could not be remembered.
    std::function<bool(QString*)> markVerified;
};

// The Verify window: the encrypted peer's nickname and the safety code in
// large digits, to be compared with the peer by voice; "Read aloud" speaks
// the code digit by digit, "Mark as verified" remembers the peer's key under
// its nickname. Shown beside the main window, not modal.
class frmVerify : public QDialog {
    Q_OBJECT
public:
    explicit frmVerify(VerifyContext context, QWidget* parent = nullptr);
    ~frmVerify() override;

    // Shows the session's peer and code as they are now (the connection may
    // have changed or ended).
    void refresh();
    ScreenReaderNotices& notices() { return *m_notices; }

    // What "Read aloud" says for a code: each digit on its own, a pause (a
    // comma) after each group: "1 2 3 4 5, 6 7 8 9 0".
    static QString spokenCode(const QString& code);

private:
    void readAloud();
    void markVerified();

    VerifyContext m_context;
    QLabel* m_peer = nullptr;
    QLabel* m_code = nullptr;
    QLineEdit* m_codeKeys = nullptr;
    QLabel* m_state = nullptr;
    ScreenReaderNotices* m_notices = nullptr;
    QPushButton* m_readAloud = nullptr;
    QPushButton* m_mark = nullptr;
    QPushButton* m_close = nullptr;
    QHBoxLayout* m_buttons = nullptr;
};
