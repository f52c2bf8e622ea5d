#include "core/session/NickClash.h"

#include "core/platform/Dialogs.h"
#include "core/wire/Frames.h"
#include "core/wire/NameKey.h"
#include "core/wire/TextCodec.h"

NickClash::NickClash(Dialogs& dialogs, Hooks hooks, QObject* parent)
    : QObject(parent), m_dialogs(dialogs), m_hooks(std::move(hooks)) {}

NickClash::~NickClash() = default;

bool NickClash::clashes(const QString& theirs, const QString& ours) {
    return NameKey::same(theirs, ours);
}

void NickClash::inUse(const QByteArray& rest) {
    if (m_answersDue <= 0)
        return;
    --m_answersDue;
    // The box opens after the data handler has returned; what arrives
    // while it is open goes on being handled, in order.
    QMetaObject::invokeMethod(
        &questions(), [this, rest] { ask(TextCodec::decode(rest)); }, Qt::QueuedConnection);
}

void NickClash::reset() {
    m_answersDue = 0;
}

void NickClash::forget() {
    m_questions.reset();
    m_asking = false;
}

QObject& NickClash::questions() {
    if (!m_questions)
        m_questions = std::make_unique<QObject>();
    return *m_questions;
}

void NickClash::ask(const QString& rest) {
    const QString title = QStringLiteral("Error : Nickname already in use");
    const QString prompt =
        QStringLiteral("The nickname ") + rest +
        QStringLiteral("is currently used by the other person, please choose another one:");
    m_asking = true;
    m_dialogs.askText(prompt, title, &questions(), [this, rest](std::optional<QString> answer) {
        m_asking = false;
        if (!m_hooks.connected())
            return;
        if (!answer) {
            // Cancel ends the attempt: a box that came back would let the
            // other side hold us in it for ever.
            emit gaveUp();
            return;
        }
        // An encrypted session's nickname shows all it holds (Frames::isNickname).
        if (!answer->trimmed().isEmpty() && (!m_hooks.framed() || Frames::isNickname(*answer))) {
            emit chosen(*answer);
            ++m_answersDue;
            return;
        }
        ask(rest); // no nickname: the same box again
    });
}
