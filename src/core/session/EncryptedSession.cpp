/*
 * Keeps the rules of one encrypted connection: whose key the peer has, under which nickname it
 * speaks, and which of its frames may go on. begin() sets up the state and encodes our Hello,
 * helloSent() raises the security level, and takeHello() stores the peer's Hello and checks its
 * key. judge() then gives a verdict on each finding, and results leave as signals. The state lives
 * in m_state, which judge(), takeHello() and checkPeer() use without testing it, so begin() must
 * come first and reset() ends it.
 */
#include "core/session/EncryptedSession.h"

#include "core/session/SessionText.h"

#include "core/crypto/SafetyCode.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/wire/Frames.h"
#include "core/wire/TransferFrames.h"

#include <algorithm>

#ifndef KORVEL_VERSION
// Goes into our Hello as the version when the build defines none.
#define KORVEL_VERSION "0"
#endif

EncryptedSession::EncryptedSession(Dialogs& dialogs, QObject* parent)
    : QObject(parent), m_dialogs(dialogs) {}

EncryptedSession::~EncryptedSession() = default;

EncryptedSession::State::State() = default;

// The own key is read only by begin(), so a session under way keeps its safety code. The peers
// pointer is read at every check and mark, so a new one counts at once; it may be null, but must
// otherwise stay valid while it is set.
void EncryptedSession::setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers) {
    m_ownKey = ownPublicKey;
    m_verifiedPeers = verifiedPeers;
}

// Copied into the state by begin(), so a change does not alter what a running session has
// announced.
void EncryptedSession::setFileFeatures(bool resume, bool check) {
    m_announceResume = resume;
    m_announceCheck = check;
}

// Replaces any earlier state, and does so before the first check, so a failed start leaves a
// partly filled state behind until reset(). The security level is untouched here; it moves in
// helloSent().
EncryptedSession::Start EncryptedSession::begin(const QByteArray& peerKey, const QString& ownNick,
                                                QByteArray* hello, QString* error) {
    m_state.emplace();
    if (m_ownKey.isEmpty())
        return Start::NoIdentity;
    m_state->peerKey = peerKey;
    if (peerKey.isEmpty())
        return Start::NoPeerKey;
    m_state->safetyCode = SafetyCode::compute(m_ownKey, peerKey);
    m_state->ownFeatures = {true, m_announceResume, m_announceCheck};
    const Hello ours{QStringLiteral(KORVEL_VERSION), m_state->ownFeatures.words(), ownNick};
    if (!Frames::encodeHello(ours, hello, error))
        return Start::HelloNotEncoded;
    return Start::Ready;
}

// From here safetyCode() gives the code, which it withholds while the level is NotEncrypted. The
// key counts as not verified until the peer's Hello names the nickname to look it up under.
void EncryptedSession::helloSent() {
    qCDebug(lcSession) << "encrypted session begun";
    setSecurity(Security::EncryptedNotVerified);
}

void EncryptedSession::reset() {
    // Closes an open box, and drops one still to be opened.
    m_questions.reset();
    // The questions went first because an answer's callback uses m_state, which is dropped next.
    // The level changes last, so whoever hears securityChanged() finds no session left.
    m_asking = false;
    m_state.reset();
    setSecurity(Security::NotEncrypted);
}

// Keeps m_state, so judge() can still work through findings already received. The lower level
// hides the safety code and nickname and makes markVerified() refuse, while peerKey() still
// answers.
void EncryptedSession::peerEnded() {
    if (m_state)
        setSecurity(Security::NotEncrypted);
    m_questions.reset();
    m_asking = false;
}

// The context object for queued calls and dialogs: destroying it cancels what is tied to it. It is
// made anew on demand, so a later connection's questions are not mixed with an earlier one's.
QObject& EncryptedSession::questions() {
    if (!m_questions)
        m_questions = std::make_unique<QObject>();
    return *m_questions;
}

void EncryptedSession::setSecurity(Security security) {
    if (security == m_security)
        return;
    // Stored before the signal, so a listener that asks for the level gets the new one.
    m_security = security;
    emit securityChanged(security);
}

QString EncryptedSession::safetyCode() const {
    return m_state && m_security != Security::NotEncrypted ? m_state->safetyCode : QString();
}

QString EncryptedSession::peerNick() const {
    return m_state && m_state->helloReceived && m_security != Security::NotEncrypted
               ? m_state->peerNick
               : QString();
}

QByteArray EncryptedSession::peerNickField() const {
    return m_state ? m_state->peerNickField : QByteArray();
}

QByteArray EncryptedSession::peerKey() const {
    return m_state && m_state->helloReceived ? m_state->peerKey : QByteArray();
}

// If we announce resume and check but the peer only check, only check is agreed, and
// takeTransferFrame() refuses resume frames.
Features EncryptedSession::agreedFeatures() const {
    if (!m_state || !m_state->helloReceived)
        return {};
    return m_state->ownFeatures & m_state->peerFeatures;
}

bool EncryptedSession::expectFileBytes(qint64 count) {
    if (!m_state)
        return false;
    // Sets the allowance rather than adding to it; a negative count becomes 0, which lets no file
    // data through.
    m_state->fileDue = std::max<qint64>(count, 0);
    return true;
}

// Good for one change of nickname: judge() clears it when a valid new one arrives.
void EncryptedSession::allowRename() {
    if (m_state)
        m_state->renameAllowed = true;
}

void EncryptedSession::takeHello(const QByteArray& payload) {
    Hello hello;
    QString error;
    if (!Frames::decodeHello(payload, &hello, &error)) {
        emit fault(QStringLiteral("its Hello could not be read: ") + error);
        return;
    }
    // Set before the signal, so its listeners can already read agreedFeatures(); the nickname
    // follows only afterwards. A Hello that cannot be decoded leaves this unset.
    m_state->helloReceived = true;
    m_state->peerFeatures = Features::fromWords(hello.features);
    // The peer has said who it is.
    emit helloArrived();
    setPeerNick(hello.nickname);
    checkPeer();
}

// Both forms change together, since judge() compares raw message bytes with the field and decoded
// nicknames with the text.
void EncryptedSession::setPeerNick(const QString& nick) {
    m_state->peerNick = nick;
    m_state->peerNickField = Protocol::textField(nick);
}

// The check, before anything from the peer is shown and before anything of
// ours but the Hello is sent.
void EncryptedSession::checkPeer() {
    State& session = *m_state;
    // Without a store of verified peers every key is unknown, so the session goes on unverified
    // and shows its safety code.
    const VerifiedPeers::State state =
        m_verifiedPeers ? m_verifiedPeers->state(session.peerNick, session.peerKey)
                        : VerifiedPeers::State::Unknown;
    switch (state) {
    case VerifiedPeers::State::Verified:
        setSecurity(Security::EncryptedVerified);
        emit status({StatusEvent::Kind::EncryptedVerified, session.peerNick});
        emit keyAccepted();
        return;
    case VerifiedPeers::State::Unknown:
        setSecurity(Security::EncryptedNotVerified);
        emit status({StatusEvent::Kind::Encrypted, session.safetyCode});
        emit keyAccepted();
        return;
    case VerifiedPeers::State::Changed:
        qCDebug(lcSession) << "the peer's key differs from the one verified under its nickname";
        setSecurity(Security::EncryptedNotVerified);
        // Neither acceptance signal is emitted yet; the flag also keeps markVerified() from
        // accepting the changed key before the user has answered.
        session.checkPending = true;
        // The box opens after the data handler has returned; what comes
        // meanwhile waits, unread and unshown.
        QMetaObject::invokeMethod(
            &questions(), [this] { askAboutChangedKey(); }, Qt::QueuedConnection);
        return;
    }
}

void EncryptedSession::askAboutChangedKey() {
    if (!m_state || !m_state->checkPending)
        return;
    const QString nick = m_state->peerNick;
    m_asking = true;
    m_dialogs.ask({SessionText::keyChangedWarning(nick), Dialogs::Buttons::DisconnectContinue,
                   Dialogs::Icon::Warning},
                  &questions(), [this, nick](Dialogs::Answer answer) {
                      // The box goes with the connection: an answer is this one's.
                      m_asking = false;
                      // Any answer but Continue refuses the key, and checkPending then stays set.
                      if (answer != Dialogs::Answer::Continue) {
                          emit keyRefused(nick);
                          return;
                      }
                      qCDebug(lcSession) << "the user goes on with a changed key, not verified";
                      // Cleared before the signals, so their listeners find the question settled.
                      // The level stays EncryptedNotVerified, but markVerified() is possible from
                      // now on.
                      m_state->checkPending = false;
                      emit status({StatusEvent::Kind::EncryptedUnverified, m_state->safetyCode});
                      emit keyAcceptedLater();
                  });
}

EncryptedSession::Verdict EncryptedSession::judge(Finding& item) {
    State& session = *m_state;
    // Comes before the Hello test because a connection may end before the peer has said Hello.
    if (item.kind == Finding::Kind::Ended)
        return Verdict::Take;
    if (item.kind == Finding::Kind::Hello) {
        if (!session.helloReceived)
            return Verdict::Take;
        emit fault(QStringLiteral("it said Hello a second time"));
        return Verdict::Refused;
    }
    if (!session.helloReceived) {
        emit fault(QStringLiteral("it sent a message before its Hello"));
        return Verdict::Refused;
    }
    if (item.kind == Finding::Kind::FileData) {
        // After expectFileBytes(100), a frame of 60 bytes leaves 40 due, and a following one of 41
        // is refused whole. Empty frames are refused too, as they would never use up the
        // allowance.
        if (item.bytes.isEmpty() || item.bytes.size() > session.fileDue) {
            emit fault(QStringLiteral("it sent file data that was not asked for"));
            return Verdict::Refused;
        }
        session.fileDue -= item.bytes.size();
        return Verdict::Take;
    }
    if (item.kind != Finding::Kind::Message)
        return Verdict::Take;
    QString claimed;
    switch (item.tag) {
    case Protocol::Tag::Message:
        // The colon belongs to the comparison: without it a peer named Ann could pass with a
        // message that starts "Anna:". The nickname is parsed only on a mismatch, to name it in
        // the status.
        if (item.bytes.startsWith(session.peerNickField + ':'))
            return Verdict::Take;
        claimed = Protocol::readMessage(item.bytes).nick;
        break;
    case Protocol::Tag::Join:
        claimed = Protocol::readNick(item.bytes);
        if (claimed == session.peerNick)
            return Verdict::Take;
        if (session.renameAllowed) {
            if (!Frames::isNickname(claimed)) {
                emit fault(QStringLiteral("its new nickname holds control, invisible or "
                                          "format characters"));
                return Verdict::Refused;
            }
            // The nickname we refused is replaced by the one chosen instead:
            // its key is checked again under it.
            session.renameAllowed = false;
            setPeerNick(claimed);
            // Of the three outcomes only a changed key sets checkPending, so only then is this
            // join held back; an unknown or verified key lets it through at once.
            checkPeer();
            // Joined once the user has answered.
            return session.checkPending ? Verdict::Held : Verdict::Take;
        }
        break;
    case Protocol::Tag::Leave:
        claimed = Protocol::readNick(item.bytes);
        if (claimed == session.peerNick)
            return Verdict::Take;
        break;
    default:
        return Verdict::Take;
    }
    qCDebug(lcSession) << "a message under another nickname than the session's refused";
    // No fault() here, unlike the other refusals: the status names both the session's nickname and
    // the claimed one.
    emit status({StatusEvent::Kind::OtherNickRefused, session.peerNick, claimed});
    return Verdict::Refused;
}

// A frame of the transfer's own: it must belong to a feature both sides
// announced and hold exactly its fields; the transfer judges what it says.
void EncryptedSession::takeTransferFrame(FrameType type, const QByteArray& payload) {
    // Every type but FileCheck is measured against the resume feature, so ResumeFrom and Starting
    // both need it.
    const bool resume = type != FrameType::FileCheck;
    const Features agreed = agreedFeatures();
    if (!(resume ? agreed.resume : agreed.fileCheck)) {
        emit fault(QStringLiteral("it sent a file frame of a feature not agreed on"));
        return;
    }
    qint64 offset = 0;
    QByteArray digest;
    switch (type) {
    case FrameType::ResumeFrom:
        if (TransferFrames::readResumeFrom(payload, &offset, &digest)) {
            emit resumeAsked(offset, digest);
            return;
        }
        break;
    case FrameType::Starting:
        if (TransferFrames::readStarting(payload, &offset)) {
            emit startingAt(offset);
            return;
        }
        break;
    case FrameType::FileCheck:
        if (payload.size() == Frames::DigestBytes) {
            emit fileCheckReceived(payload);
            return;
        }
        break;
    default:
        break;
    }
    emit fault(QStringLiteral("it sent a file frame of the wrong length"));
}

bool EncryptedSession::markVerified(QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_state || !m_state->helloReceived || m_state->checkPending ||
        m_security == Security::NotEncrypted)
        return fail(QStringLiteral("There is no encrypted conversation whose key could be "
                                   "marked as verified."));
    if (!m_verifiedPeers)
        return fail(QStringLiteral("The verified keys cannot be kept: there is no file for them."));
    // A failed write leaves the level as it was, with the reason in error; the level rises only
    // once the key is stored.
    if (!m_verifiedPeers->mark(m_state->peerNick, m_state->peerKey, error))
        return false;
    setSecurity(Security::EncryptedVerified);
    emit status({StatusEvent::Kind::EncryptedVerified, m_state->peerNick});
    return true;
}
