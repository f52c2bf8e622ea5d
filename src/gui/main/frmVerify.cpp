/*
 * Shows the safety code of the current conversation and lets the user hear it and mark the peer as
 * verified. The constructor builds the controls once; refresh() then fills them from the functions
 * in m_context, which tell the security state, the code and the nickname. The window keeps no copy
 * of the state to decide by: both button handlers go back to m_context, and markVerified() calls
 * refresh() again to show what came of it. A change in the conversation shows here only after a
 * refresh().
 */
#include "gui/main/frmVerify.h"

#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/settings/Speech.h"
#include "gui/platform/AccessibleControls.h"
#include "gui/platform/ScreenReaderNotices.h"

#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>

frmVerify::frmVerify(VerifyContext context, QWidget* parent)
    : QDialog(parent), m_context(std::move(context)) {
    AccessibleControls::install();
    setObjectName(QStringLiteral("frmVerify"));
    setWindowTitle(QStringLiteral("Verify"));
    setAccessibleName(QStringLiteral("Verify"));
    setAccessibleDescription(
        QStringLiteral("Compare the safety code with your peer by voice; mark the peer as "
                       "verified when both codes are the same"));

    m_peer = new QLabel(this);
    m_peer->setObjectName(QStringLiteral("lblPeer"));
    m_peer->setTextFormat(Qt::PlainText); // a nickname is the peer's text
    m_peer->setWordWrap(true);
    m_peer->setAccessibleDescription(QStringLiteral("The nickname of the encrypted peer"));

    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("lblCode"));
    m_code->setTextFormat(Qt::PlainText);
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Comes after the interaction flags because setting those on a QLabel also sets its focus
    // policy. With this one Tab reaches the code as well as a click.
    m_code->setFocusPolicy(Qt::StrongFocus);
    m_code->setAccessibleDescription(
        QStringLiteral("The safety code: your peer sees the same code when nobody is in between"));
    // In a fixed-width font the groups of one row stand exactly under those of the row above.
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big.setPointSize(20);
    big.setBold(true);
    m_code->setFont(big);

    // The same code as a line the keys step through: a screen reader reads it
    // digit by digit with the arrows and group by group with Ctrl and the arrows.
    m_codeKeys = new QLineEdit(this);
    m_codeKeys->setObjectName(QStringLiteral("txtCode"));
    m_codeKeys->setReadOnly(true);
    m_codeKeys->setAlignment(Qt::AlignCenter);
    m_codeKeys->setAccessibleName(QStringLiteral("Safety code, digit by digit"));
    m_codeKeys->setAccessibleDescription(
        QStringLiteral("The arrow keys read it digit by digit, with Ctrl group by group"));

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("lblState"));
    m_state->setTextFormat(Qt::PlainText);
    m_state->setWordWrap(true);
    m_state->setAccessibleDescription(QStringLiteral("Whether this peer's key is verified"));

    m_readAloud = new QPushButton(QStringLiteral("&Read aloud"), this);
    m_readAloud->setObjectName(QStringLiteral("cmdReadAloud"));
    m_readAloud->setAccessibleName(QStringLiteral("Read aloud"));
    m_readAloud->setAccessibleDescription(
        QStringLiteral("Speaks the safety code digit by digit with the chosen voice"));
    m_mark = new QPushButton(QStringLiteral("&Mark as verified"), this);
    m_mark->setObjectName(QStringLiteral("cmdMarkVerified"));
    m_mark->setAccessibleName(QStringLiteral("Mark as verified"));
    m_mark->setAccessibleDescription(
        QStringLiteral("Remembers this peer's key under its nickname: both codes are the same"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setAccessibleDescription(QStringLiteral("Closes the Verify window"));
    // Enter presses Close unless another button has the focus, so marking the peer takes a
    // deliberate step.
    m_close->setDefault(true);

    auto* buttons = new QHBoxLayout;
    // Kept for refresh(), which measures the button row to find the width of the wrapped labels.
    m_buttons = buttons;
    buttons->addWidget(m_readAloud);
    buttons->addWidget(m_mark);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_peer);
    layout->addWidget(m_code);
    layout->addWidget(m_codeKeys);
    layout->addWidget(m_state);
    layout->addLayout(buttons);
    // The window follows its layout's size hint: it shrinks and grows as refresh() hides or shows
    // the code's controls, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setTabOrder(m_code, m_codeKeys);
    setTabOrder(m_codeKeys, m_readAloud);
    setTabOrder(m_readAloud, m_mark);
    setTabOrder(m_mark, m_close);

    connect(m_readAloud, &QPushButton::clicked, this, &frmVerify::readAloud);
    connect(m_mark, &QPushButton::clicked, this, &frmVerify::markVerified);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    m_notices = new ScreenReaderNotices(*this);
    // Comes last, since it writes to the controls made above. The functions in the context must
    // therefore be callable while the window is being built.
    refresh();
}

frmVerify::~frmVerify() = default;

// Spaces out the characters of each group and puts a comma between groups, so the code is not read
// as large numbers: "123 456" becomes "1 2 3, 4 5 6". Repeated spaces make no empty groups, and an
// empty code gives an empty string.
QString frmVerify::spokenCode(const QString& code) {
    QStringList groups;
    for (const QString& group : code.split(u' ', Qt::SkipEmptyParts)) {
        QStringList digits;
        for (QChar c : group)
            digits << QString(c);
        groups << digits.join(u' ');
    }
    return groups.join(QStringLiteral(", "));
}

// Can be called again at any time, as each control is set in both cases. The code decides whether
// the conversation counts as encrypted here: when it is empty, the window shows that there is
// none, whatever the security state says.
void frmVerify::refresh() {
    const Session::Security security = m_context.security();
    const QString code =
        security == Session::Security::NotEncrypted ? QString() : m_context.safetyCode();
    const QString nick = m_context.peerNick();
    const bool encrypted = !code.isEmpty();
    m_peer->setText(encrypted ? QStringLiteral("Peer: ") + nick : QString());
    m_peer->setAccessibleName(m_peer->text());
    m_peer->setVisible(encrypted);
    // Three groups a line, large enough to read out from across the desk.
    QStringList groups = code.split(u' ', Qt::SkipEmptyParts);
    QStringList rows;
    // The last row takes what is left: eight groups give rows of three, three and two.
    for (qsizetype i = 0; i < groups.size(); i += 3)
        rows << groups.mid(i, 3).join(u' ');
    m_code->setText(encrypted ? rows.join(u'\n') : QStringLiteral("No safety code"));
    // The name takes the code in one piece, without the line breaks of the rows shown.
    m_code->setAccessibleName(encrypted ? QStringLiteral("Safety code ") + code
                                        : QStringLiteral("No safety code"));
    // One line with the spaces kept, because Ctrl and the arrows stop at them.
    m_codeKeys->setText(code);
    m_codeKeys->setVisible(encrypted);
    QString state;
    if (!encrypted)
        state = QStringLiteral("There is no encrypted conversation now.");
    else if (security == Session::Security::EncryptedVerified)
        state = QStringLiteral("Verified: this is the key you compared with %1.").arg(nick);
    else
        state = QStringLiteral("Not verified. Read the code to %1 by voice or hear theirs; "
                               "mark as verified only when both are the same.")
                    .arg(nick);
    m_state->setText(state);
    m_state->setAccessibleName(state);
    // The wrapped lines are as wide as the code or the buttons, whichever is wider.
    const int width = std::max(m_code->sizeHint().width(), m_buttons->sizeHint().width());
    // Measured after the code's text is set, as its size hint depends on it. Without a fixed width
    // the wrapped labels would choose their own.
    m_peer->setFixedWidth(width);
    m_state->setFixedWidth(width);
    m_readAloud->setEnabled(encrypted);
    // Once the peer is verified there is nothing left to mark, so the button goes grey;
    // markVerified() relies on this to move the focus.
    m_mark->setEnabled(encrypted && security != Session::Security::EncryptedVerified);
}

void frmVerify::readAloud() {
    // Asked for anew, not taken from the label: the conversation may have ended since the last
    // refresh(), and then nothing is spoken.
    const QString code = m_context.safetyCode();
    if (code.isEmpty())
        return;
    Speech::sayNow(m_context.speech, m_context.speechSettings(), spokenCode(code));
}

void frmVerify::markVerified() {
    QString error;
    // A failure is reported but does not end the method: the refresh below shows the state that
    // really holds, and the screen reader is told that one.
    if (!m_context.markVerified(&error)) {
        m_context.dialogs.ask(
            {QStringLiteral("The peer could not be marked as verified: %1").arg(error),
             Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
            nullptr, {});
    }
    // Must be read before refresh(): disabling a focused button takes its focus away, and
    // hasFocus() would then be false. If marking failed and the button stays enabled, the focus is
    // left on it for another try.
    const bool wasFocused = m_mark->hasFocus();
    refresh();
    // The result is told to a screen reader; the focus, which the now
    // disabled button loses, goes to Close.
    m_notices->tell(m_state->text());
    if (wasFocused && !m_mark->isEnabled())
        m_close->setFocus();
}
