#include "core/session/Conversation.h"

#include "core/session/SessionText.h"

#include "core/crypto/SafetyCode.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/settings/Options.h"
#include "core/wire/NameKey.h"
#include "core/wire/PeerText.h"
#include "core/wire/TextCodec.h"
#include "core/wire/TransferFrames.h"

#include <algorithm>

namespace {

#ifndef KORVEL_VERSION
#define KORVEL_VERSION "0"
#endif

} // namespace

Conversation::Conversation(Stream& socket, Dialogs& dialogs, Clock& clock, LiveOptions& options,
                           quint16 port, QObject* parent)
    : QObject(parent), m_socket(socket), m_dialogs(dialogs), m_clock(clock), m_options(options),
      m_port(port), m_outbox(socket), m_receiver(*this) {
    m_quietTimer.setSingleShot(true);
    // The quiet time is part of every message's delay: a coarse timer may fire
    // up to 5 % late.
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &Conversation::checkQuiet);
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setInterval(GreetingTimeoutMs);
    connect(&m_greetingTimer, &QTimer::timeout, this, &Conversation::onGreetingTimeout);
    // The rest of a backlog is written in the next turn, once the window has
    // answered what the user did meanwhile.
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &Conversation::drain);
    connect(&m_socket, &Stream::connectionRequest, this, &Conversation::onConnectionRequest);
    connect(&m_socket, &Stream::connected, this, &Conversation::onConnected);
    connect(&m_socket, &Stream::peerClosed, this, &Conversation::onPeerClosed);
    connect(&m_socket, &Stream::dataArrival, this, &Conversation::onDataArrival);
    connect(&m_socket, &Stream::error, this, &Conversation::onSocketError);
    connect(&m_socket, &Stream::clientTurnedAway, this, &Conversation::onClientTurnedAway);
}

Conversation::~Conversation() = default;

bool Conversation::isConnected() const {
    return m_socket.State() == Stream::Connected;
}

QString Conversation::ownNick() const {
    return m_options.value().nickName;
}

void Conversation::setPhase(Phase phase) {
    if (phase == m_phase)
        return;
    qCDebug(lcSession) << "phase" << int(m_phase) << "->" << int(phase);
    m_phase = phase;
    // While a client's conversation is on, the nickname stays as the host knows it.
    // So it does in an encrypted session: its Hello told the peer our nickname.
    m_options.setNickLocked((m_role == Role::Client || m_session) && phase != Phase::Idle);
    emit stateChanged();
}

void Conversation::setRole(Role role) {
    if (m_phase != Phase::Idle || role == m_role)
        return;
    m_role = role;
    emit stateChanged();
}

void Conversation::start(const QString& address, quint16 port) {
    if (m_phase != Phase::Idle)
        return;
    if (m_role == Role::Client) {
        if (address.isEmpty()) {
            m_dialogs.ask({QStringLiteral("Please enter a valid IP Address before proceeding."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
                          nullptr, {});
            return;
        }
        if (!haveNick())
            return;
        m_address = address;
        m_receiver.reset();
        m_outbox.clear();
        setPhase(Phase::Connecting);
        const quint16 to = port ? port : m_port;
        qCDebug(lcSession) << "connecting to" << address << "port" << to;
        m_socket.Connect(address, to);
        if (m_phase == Phase::Connecting && m_socket.State() == Stream::Connecting)
            emit status({StatusEvent::Kind::Connecting});
    } else {
        if (!haveNick())
            return;
        setPhase(Phase::Listening);
        m_socket.SetLocalPort(m_port);
        // A failure is told by the socket's error event, which returns to idle.
        if (m_socket.Listen())
            emit status({StatusEvent::Kind::Waiting});
    }
}

void Conversation::disconnect() {
    if (m_phase == Phase::Idle)
        return;
    if (isConnected())
        m_outbox.send(Protocol::leave(ownNick()));
    emit status({StatusEvent::Kind::Disconnected});
    m_socket.Close();
    returnToIdle();
}

bool Conversation::haveNick() {
    // An empty nickname is never sent.
    if (!ownNick().trimmed().isEmpty())
        return true;
    emit detailsNeeded();
    return false;
}

void Conversation::returnToIdle() {
    const bool wasActive = m_phase == Phase::Connected || m_phase == Phase::EndedByPeer;
    resetSession();
    m_quietTimer.stop();
    m_greetingTimer.stop();
    dropReceived();
    m_nickAnswersDue = 0;
    m_receiver.reset();
    m_outbox.clear();
    setPhase(Phase::Idle);
    if (wasActive)
        emit connectionEnded();
}

bool Conversation::sendChat(const QString& text) {
    if (!isConnected() || ownNick().trimmed().isEmpty())
        return false;
    if (m_outbox.send(Protocol::message(ownNick(), text)))
        return true;
    // Never a silent loss: the user hears that it did not go.
    emit status({StatusEvent::Kind::TooLongToSend, {}, {}, Frames::DefaultMaxPayload});
    return false;
}

void Conversation::abandon(const StatusEvent& why) {
    if (!isConnected())
        return;
    // Nothing more is sent: the peer learns of the end from the closed connection.
    m_outbox.clear();
    emit status(why);
    m_socket.Close();
    returnToIdle();
}

void Conversation::goodbye() {
    if (isConnected())
        m_outbox.send(Protocol::leave(ownNick()));
    m_socket.Close();
    m_socket.SetLocalPort(0);
    resetSession();
    m_quietTimer.stop();
    m_greetingTimer.stop();
    dropReceived();
    setPhase(Phase::Idle);
}

void Conversation::dropReceived() {
    m_drainTimer.stop();
    m_backlog.clear();
    m_showing.reset();
    m_readPending = false;
}

void Conversation::onConnectionRequest(int requestId) {
    if (m_socket.State() != Stream::Closed)
        m_socket.Close();
    m_receiver.reset();
    m_outbox.clear();
    dropReceived();
    resetSession();
    m_socket.Accept(requestId);
    setPhase(Phase::Connected);
    // A connection that never says who it is would keep every real client out.
    m_greetingTimer.start();
    if (m_socket.IsEncrypted())
        beginSession();
}

void Conversation::onGreetingTimeout() {
    if (m_phase != Phase::Connected)
        return;
    if (m_role == Role::Client) {
        // An encrypted host that never says Hello would hold us for ever.
        if (m_session && !m_session->helloReceived)
            endSession(
                {StatusEvent::Kind::SilentHost, {}, {}, (m_greetingTimer.interval() + 999) / 1000});
        return;
    }
    m_socket.Close();
    m_receiver.reset();
    m_outbox.clear();
    dropReceived();
    resetSession();
    m_quietTimer.stop();
    emit status({StatusEvent::Kind::SilentClient, {}, {}, m_greetingTimer.interval() / 1000});
    // Listening again, as after pressing Listen.
    setPhase(Phase::Listening);
    m_socket.SetLocalPort(m_port);
    if (m_socket.Listen())
        emit status({StatusEvent::Kind::Waiting});
}

// A client the stream closed before offering it; the host goes on listening.
void Conversation::onClientTurnedAway(Stream::TurnedAway why, const QString& peer,
                                      const QString& reason) {
    if (m_phase != Phase::Listening)
        return;
    switch (why) {
    case Stream::TurnedAway::Silent:
        emit status({StatusEvent::Kind::SilentClient, {}, {}, GreetingTimeoutMs / 1000});
        break;
    case Stream::TurnedAway::NotEncrypted:
        emit status({StatusEvent::Kind::PlainClientTurnedAway, peer});
        break;
    case Stream::TurnedAway::HandshakeFailed:
        emit status({StatusEvent::Kind::HandshakeFailed, peer, reason});
        break;
    }
    emit status({StatusEvent::Kind::Waiting});
}

void Conversation::onConnected() {
    if (m_role == Role::Host) {
        // A host's accepted connection whose handshake has just ended.
        if (m_phase == Phase::Connected && m_socket.IsEncrypted() && !m_session)
            beginSession();
        return;
    }
    setPhase(Phase::Connected);
    emit status({StatusEvent::Kind::Connected});
    if (m_socket.IsEncrypted()) {
        beginSession();
        if (!m_session)
            return; // it could not begin, and the connection has ended
        // The host's Hello is awaited as a host awaits its client's.
        m_greetingTimer.start();
    }
    // In an encrypted session the "[JOIN] " is the first message after the
    // Hello, sent once the host's key has passed the check.
    m_outbox.send(Protocol::join(ownNick()));
    ++m_nickAnswersDue;
    emit connected();
}

void Conversation::onPeerClosed() {
    // What arrived before the close is still handled, in order, then the end.
    readSocket();
    m_receiver.flush();
    if (m_phase == Phase::Idle)
        return; // a "[LEAVE] " among the last bytes has already ended it
    m_quietTimer.stop();
    m_greetingTimer.stop();
    endLater({StatusEvent::Kind::Disconnected}, false);
}

void Conversation::endLater(const StatusEvent& statusText, bool lost) {
    Received end(Received::Kind::Ended);
    end.endEvent = statusText;
    end.lost = lost;
    m_backlog.push_back(std::move(end));
    drain();
}

void Conversation::onDataArrival() {
    // While earlier messages wait to be shown, or the user to answer about a
    // changed key, the bytes stay with the socket: its bounded buffer holds
    // the peer back.
    if (backlogged() || (m_session && m_session->checkPending)) {
        m_readPending = true;
        return;
    }
    // What it finds is shown in a turn of its own (the receiver's findings
    // schedule it), with whatever else comes before that turn.
    readSocket();
}

void Conversation::readSocket() {
    m_readPending = false;
    const QByteArray bytes = m_socket.GetData();
    if (bytes.isEmpty())
        return;
    if (m_session) {
        readFrames(bytes);
        return;
    }
    // The waits follow the link's round trip, as the kernel sees it now.
    const Stream::LinkInfo link = m_socket.linkInfo();
    if (link.valid)
        m_receiver.setTiming(
            Receiver::timingFor(link.rttUs, link.rttVarUs, link.rtoUs, link.receiveSegmentBytes));
    m_receiver.feed(bytes, m_clock.nowMs());
    scheduleQuiet();
}

void Conversation::scheduleQuiet() {
    const qint64 deadline = m_receiver.deadline();
    if (deadline < 0) {
        m_quietTimer.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, deadline - m_clock.nowMs());
    m_quietTimer.start(
        int(std::min<qint64>(wait, Receiver::MaxSegmentWaitMs + Receiver::NickWaitMs)));
}

void Conversation::checkQuiet() {
    // Bytes that came while earlier messages waited to be shown have not been
    // read yet: the line was not quiet. The time counts again once they are.
    if (m_readPending)
        return;
    m_receiver.poll(m_clock.nowMs());
    scheduleQuiet();
    drain();
}

void Conversation::scheduleDrain() {
    if (!m_drainTimer.isActive())
        m_drainTimer.start();
}

void Conversation::drain() {
    // Nothing from the peer is shown before the user has answered about its key.
    if (m_session && m_session->checkPending)
        return;
    m_waitingForRoom = false;
    emit writesBegin();
    const qint64 start = m_clock.nowMs();
    int lines = 0;
    qsizetype chars = 0;
    // Every turn writes something: a turn whose time was spent before its first
    // item would leave the backlog waiting for ever.
    while (lines < MaxLinesPerTurn && chars < MaxCharsPerTurn &&
           (lines == 0 || m_clock.nowMs() - start < MaxTurnMs)) {
        // What came while the backlog was shown follows it in the same turn,
        // so that the turns fall alike however the peer's bytes were cut.
        if (!backlogged() && m_readPending && m_phase == Phase::Connected)
            readSocket();
        if (!backlogged())
            break;
        ++lines;
        if (m_showing) {
            chars += showSlice();
            continue;
        }
        if (m_backlog.front().kind == Received::Kind::FileData && fileDataWaits()) {
            m_waitingForRoom = true;
            break;
        }
        Received item = std::move(m_backlog.front());
        m_backlog.pop_front();
        chars += item.bytes.size() / 64;
        handle(item);
        if (m_session && m_session->checkPending)
            break;
    }
    emit writesEnd();
    // Bytes that came while the backlog was shown are taken in now, when the
    // turn's budget ran out before it could: the receiver holds them as it would
    // had they come in one piece with the rest, before any box queued meanwhile
    // opens. What they hold is shown in the next turn.
    const bool checkPending = m_session && m_session->checkPending;
    if (!checkPending && !backlogged() && m_readPending && m_phase == Phase::Connected)
        readSocket();
    if (!checkPending && backlogged() && !m_waitingForRoom)
        scheduleDrain();
}

void Conversation::fileDataRoom() {
    if (!m_waitingForRoom)
        return;
    m_waitingForRoom = false;
    if (backlogged())
        scheduleDrain();
}

qsizetype Conversation::showSlice() {
    Showing& s = *m_showing;
    const qsizetype length = std::min(s.added.size() - s.done, MaxCharsPerTurn / 2);
    // Line breaks cost a paragraph each.
    qsizetype cost = 0;
    qsizetype taken = 0;
    while (taken < length && cost < MaxCharsPerTurn / 2) {
        const QChar ch = s.added.at(s.done + taken);
        cost += (ch == u'\n' || ch == u'\r') ? LineBreakChars : 1;
        ++taken;
    }
    // Never inside a character.
    if (s.done + taken < s.added.size() && taken > 1 &&
        s.added.at(s.done + taken - 1).isHighSurrogate())
        --taken;
    const QString piece = s.added.mid(s.done, taken);
    if (s.startsLine && s.done == 0)
        emit chatLine(s.nick, piece);
    else
        emit chatLineGrown(s.nick, s.keep + s.done, piece);
    s.done += taken;
    if (s.done >= s.added.size()) {
        const Showing done = std::move(s);
        m_showing.reset();
        if (done.startsLine)
            emit chatReceived(done.nick, done.added);
        else
            emit chatContinued(done.nick, done.added);
    }
    return std::max<qsizetype>(cost, 1);
}

void Conversation::handle(Received& item) {
    if (m_session && !allowedInSession(item))
        return;
    switch (item.kind) {
    case Received::Kind::Hello:
        takeHello(item.bytes);
        break;
    case Received::Kind::Message:
        dispatch(item.tag, item.bytes);
        break;
    case Received::Kind::Continued: {
        const GrowingText::Change change = m_chatText.append(item.bytes);
        if (change.added.isEmpty() && change.keep == m_chatText.text().size())
            return; // half a character: it shows once its other half comes
        m_showing = Showing{m_chatNick, change.added, change.keep, 0, false};
        break;
    }
    case Received::Kind::FileData:
        emit fileDataReceived(item.bytes);
        break;
    case Received::Kind::TransferFrame:
        takeTransferFrame(item.frameType, item.bytes);
        break;
    case Received::Kind::Ignored:
        emit status({StatusEvent::Kind::Ignored, {}, {}, item.count});
        break;
    case Received::Kind::CutShort:
        emit status({StatusEvent::Kind::RestNotShown, {}, {}, item.count});
        break;
    case Received::Kind::Ended:
        if (m_phase == Phase::Idle)
            return;
        m_outbox.clear();
        emit status(item.endEvent);
        if (item.lost) {
            m_socket.Close();
            returnToIdle();
        } else {
            if (m_session) {
                m_session->channel.end();
                setSecurity(Security::NotEncrypted);
            }
            // A question about this connection has no more to decide.
            forgetQuestions();
            setPhase(Phase::EndedByPeer);
            emit connectionEnded();
        }
        break;
    }
}

void Conversation::onSocketError(int number, const QString& description) {
    switch (m_phase) {
    case Phase::Idle:
    case Phase::EndedByPeer:
        return;
    case Phase::Connecting:
        // Encrypt is ticked and the host does not answer the handshake: never
        // a silent fall back to the clear.
        if (number == Stream::NotEncryptedError)
            emit status({StatusEvent::Kind::HostNotEncrypted});
        else
            emit status({StatusEvent::Kind::CannotConnect, m_address, description});
        break;
    case Phase::Listening:
        emit status({StatusEvent::Kind::CannotListen, {}, description, m_port});
        break;
    case Phase::Connected:
        readSocket();
        m_receiver.flush();
        if (m_phase != Phase::Connected)
            return;
        m_quietTimer.stop();
        m_greetingTimer.stop();
        // Told after what came before it has been shown.
        endLater({StatusEvent::Kind::ConnectionLost, {}, description}, true);
        return;
    }
    m_socket.Close();
    returnToIdle();
}

// The receiver's findings wait their turn to be shown (drain), in this turn
// of the event loop or the next.
void Conversation::onMessage(Protocol::Tag tag, const QByteArray& rest) {
    m_backlog.emplace_back(Received::Kind::Message, tag, rest);
    scheduleDrain();
}

void Conversation::onContinued(const QByteArray& bytes) {
    m_backlog.emplace_back(Received::Kind::Continued, Protocol::Tag::None, bytes);
    scheduleDrain();
}

void Conversation::onFileData(const QByteArray& bytes) {
    m_backlog.emplace_back(Received::Kind::FileData, Protocol::Tag::None, bytes);
    scheduleDrain();
}

void Conversation::onIgnored(qint64 byteCount) {
    m_backlog.emplace_back(Received::Kind::Ignored, Protocol::Tag::None, QByteArray(), byteCount);
    scheduleDrain();
}

void Conversation::onCutShort(qint64 byteCount) {
    m_backlog.emplace_back(Received::Kind::CutShort, Protocol::Tag::None, QByteArray(), byteCount);
    scheduleDrain();
}

void Conversation::feedWaiting() {
    // Bytes that have come and are not yet read (they wait while earlier
    // messages are shown) were sent before the peer had our answer: they are
    // messages, whatever comes after them.
    if (m_phase == Phase::Connected)
        readSocket();
}

void Conversation::ParseData(const QByteArray& strData) {
    const Protocol::Split split = Protocol::split(strData);
    m_backlog.emplace_back(Received::Kind::Message, Protocol::classify(split.tag), split.rest);
    drain();
}

void Conversation::dispatch(Protocol::Tag tag, const QByteArray& rest) {
    qCDebug(lcSession) << "message of kind" << int(tag) << "with" << rest.size() << "bytes";
    switch (tag) {
    case Protocol::Tag::Message: {
        // A message without a ':' has no nickname: its whole rest is the text.
        // The text may still grow (onContinued), so it is kept as bytes.
        qsizetype colon = rest.indexOf(':');
        // In a session the nickname is known, ':' in it and all.
        if (m_session && rest.startsWith(m_session->peerNickField + ':'))
            colon = m_session->peerNickField.size();
        m_chatNick = colon < 0 ? QString() : Protocol::readNick(rest.left(colon));
        // Our own nickname on the peer's message: it is marked as the peer's.
        if (NameKey::same(m_chatNick, ownNick()))
            m_chatNick += QLatin1String(NotYouMark);
        const QString text = m_chatText.start(colon < 0 ? rest : rest.mid(colon + 1));
        // Shown a slice at a time (drain), then read aloud.
        m_showing = Showing{m_chatNick, text, 0, 0, true};
        break;
    }
    case Protocol::Tag::Join: {
        const QString nick = Protocol::readNick(rest);
        m_greetingTimer.stop();
        qCDebug(lcSession) << "the peer joined";
        if (NameKey::same(nick, ownNick())) {
            m_outbox.send(Protocol::errNickInUse());
            // Its next "[JOIN] " may carry the nickname it chooses instead.
            if (m_session)
                m_session->renameAllowed = true;
        } else
            emit status({StatusEvent::Kind::Joined, nick});
        break;
    }
    case Protocol::Tag::Leave: {
        m_socket.Close();
        qCDebug(lcSession) << "the peer left";
        emit status({StatusEvent::Kind::Left, Protocol::readNick(rest)});
        returnToIdle();
        break;
    }
    case Protocol::Tag::ErrNickInUse: {
        // Only an answer to a "[JOIN] " of ours is one: the host never takes
        // one, and a client opens one box for each "[JOIN] " it sent.
        if (m_role == Role::Host || m_nickAnswersDue <= 0)
            break;
        --m_nickAnswersDue;
        // The box opens after the data handler has returned; what arrives
        // while it is open goes on being handled, in order.
        QMetaObject::invokeMethod(
            &questions(), [this, rest] { askForAnotherNick(TextCodec::decode(rest)); },
            Qt::QueuedConnection);
        break;
    }
    case Protocol::Tag::SendFile:
        emit offerReceived(Protocol::readSendFile(rest));
        break;
    case Protocol::Tag::SendFileYes:
        emit answerReceived(true);
        break;
    case Protocol::Tag::SendFileNo:
        emit answerReceived(false);
        break;
    case Protocol::Tag::None:
        // Untagged bytes never reach here from the connection: the receiver
        // takes file bytes by count and drops the rest.
        break;
    }
}

QObject& Conversation::questions() {
    if (!m_questions)
        m_questions = std::make_unique<QObject>();
    return *m_questions;
}

void Conversation::forgetQuestions() {
    // Closes an open box, and drops one still to be opened.
    m_questions.reset();
    m_asking = Asking::Nothing;
}

void Conversation::askForAnotherNick(const QString& rest) {
    const QString title = QStringLiteral("Error : Nickname already in use");
    const QString prompt =
        QStringLiteral("The nickname ") + rest +
        QStringLiteral("is currently used by the other person, please choose another one:");
    m_asking = Asking::AnotherNick;
    m_dialogs.askText(prompt, title, &questions(), [this, rest](std::optional<QString> answer) {
        m_asking = Asking::Nothing;
        if (!isConnected())
            return;
        if (!answer) {
            // Cancel ends the attempt: a box that came back would let the
            // other side hold us in it for ever.
            abandon({StatusEvent::Kind::NoOtherNick});
            return;
        }
        // An encrypted session's nickname shows all it holds (Frames::isNickname).
        if (!answer->trimmed().isEmpty() && (!m_session || Frames::isNickname(*answer))) {
            m_options.setNickName(*answer);
            m_outbox.send(Protocol::join(*answer));
            ++m_nickAnswersDue;
            return;
        }
        askForAnotherNick(rest); // no nickname: the same box again
    });
}

// The encrypted session.

Conversation::EncryptedSession::EncryptedSession(InboundSink& sink) : channel(sink) {}

void Conversation::setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers) {
    m_ownKey = ownPublicKey;
    m_verifiedPeers = verifiedPeers;
}

QString Conversation::safetyCode() const {
    return m_session && m_security != Security::NotEncrypted ? m_session->safetyCode : QString();
}

QString Conversation::peerNick() const {
    return m_session && m_session->helloReceived && m_security != Security::NotEncrypted
               ? m_session->peerNick
               : QString();
}

void Conversation::setSecurity(Security security) {
    if (security == m_security)
        return;
    m_security = security;
    emit securityChanged(security);
}

void Conversation::resetSession() {
    forgetQuestions();
    m_session.reset();
    setSecurity(Security::NotEncrypted);
}

bool Conversation::countsFileBytes(qint64 count) {
    if (!m_session)
        return false;
    m_session->fileDue = std::max<qint64>(count, 0);
    return true;
}

void Conversation::beginSession() {
    m_session.emplace(static_cast<InboundSink&>(*this));
    m_options.setNickLocked(true);
    if (m_ownKey.isEmpty()) {
        endSession({StatusEvent::Kind::NoIdentity});
        return;
    }
    m_session->peerKey = m_socket.PeerPublicKey();
    if (m_session->peerKey.isEmpty()) {
        sessionFault(QStringLiteral("it showed no key"));
        return;
    }
    m_session->safetyCode = SafetyCode::compute(m_ownKey, m_session->peerKey);
    m_session->ownFeatures = {true, m_announceResume, m_announceCheck};
    const Hello hello{QStringLiteral(KORVEL_VERSION), m_session->ownFeatures.words(), ownNick()};
    QByteArray payload;
    QString error;
    if (!Frames::encodeHello(hello, &payload, &error) || !m_outbox.beginSession(payload, &error)) {
        qCDebug(lcSession) << "our Hello cannot be sent";
        endSession({StatusEvent::Kind::HelloNotSent, {}, error});
        return;
    }
    qCDebug(lcSession) << "encrypted session begun";
    setSecurity(Security::EncryptedNotVerified);
}

void Conversation::endSession(const StatusEvent& statusText) {
    // Nothing more is sent: not even a goodbye.
    m_outbox.clear();
    emit status(statusText);
    m_socket.Close();
    returnToIdle();
}

void Conversation::sessionFault(const QString& reason) {
    qCDebug(lcSession) << "the encrypted session broke its rules:" << reason;
    emit rulesBroken();
    endSession({StatusEvent::Kind::SessionFault, {}, reason});
}

void Conversation::readFrames(const QByteArray& bytes) {
    if (m_session->channel.feed(bytes))
        scheduleDrain();
}

void Conversation::onHello(const QByteArray& payload) {
    m_backlog.emplace_back(Received::Kind::Hello, Protocol::Tag::None, payload);
}

void Conversation::onTransferFrame(FrameType type, const QByteArray& payload) {
    m_backlog.emplace_back(Received::Kind::TransferFrame, Protocol::Tag::None, payload);
    m_backlog.back().frameType = type;
}

void Conversation::onBroken(const QString& error) {
    // Whatever came before the fault is still shown, then the end.
    emit rulesBroken();
    Received end(Received::Kind::Ended);
    end.endEvent = {StatusEvent::Kind::SessionFault, {}, error};
    end.lost = true;
    m_backlog.push_back(std::move(end));
}

void Conversation::takeHello(const QByteArray& payload) {
    Hello hello;
    QString error;
    if (!Frames::decodeHello(payload, &hello, &error)) {
        sessionFault(QStringLiteral("its Hello could not be read: ") + error);
        return;
    }
    m_session->helloReceived = true;
    m_session->peerFeatures = Features::fromWords(hello.features);
    // The peer has said who it is.
    m_greetingTimer.stop();
    setPeerNick(hello.nickname);
    checkPeer();
}

void Conversation::setPeerNick(const QString& nick) {
    m_session->peerNick = nick;
    m_session->peerNickField = Protocol::textField(nick);
}

// The check, before anything from the peer is shown and before anything of
// ours but the Hello is sent.
void Conversation::checkPeer() {
    EncryptedSession& session = *m_session;
    const VerifiedPeers::State state =
        m_verifiedPeers ? m_verifiedPeers->state(session.peerNick, session.peerKey)
                        : VerifiedPeers::State::Unknown;
    switch (state) {
    case VerifiedPeers::State::Verified:
        setSecurity(Security::EncryptedVerified);
        emit status({StatusEvent::Kind::EncryptedVerified, session.peerNick});
        m_outbox.checked();
        return;
    case VerifiedPeers::State::Unknown:
        setSecurity(Security::EncryptedNotVerified);
        emit status({StatusEvent::Kind::Encrypted, session.safetyCode});
        m_outbox.checked();
        return;
    case VerifiedPeers::State::Changed:
        qCDebug(lcSession) << "the peer's key differs from the one verified under its nickname";
        setSecurity(Security::EncryptedNotVerified);
        session.checkPending = true;
        // The box opens after the data handler has returned; what comes
        // meanwhile waits, unread and unshown.
        QMetaObject::invokeMethod(
            &questions(), [this] { askAboutChangedKey(); }, Qt::QueuedConnection);
        return;
    }
}

void Conversation::askAboutChangedKey() {
    if (!m_session || !m_session->checkPending)
        return;
    const QString nick = m_session->peerNick;
    m_asking = Asking::ChangedKey;
    m_dialogs.ask({SessionText::keyChangedWarning(nick), Dialogs::Buttons::DisconnectContinue,
                   Dialogs::Icon::Warning},
                  &questions(), [this, nick](Dialogs::Answer answer) {
                      // The box goes with the connection: an answer is this one's.
                      m_asking = Asking::Nothing;
                      if (answer != Dialogs::Answer::Continue) {
                          endSession({StatusEvent::Kind::KeyChanged, nick});
                          return;
                      }
                      qCDebug(lcSession) << "the user goes on with a changed key, not verified";
                      m_session->checkPending = false;
                      emit status({StatusEvent::Kind::EncryptedUnverified, m_session->safetyCode});
                      m_outbox.checked();
                      // What waited is shown now, in order, then what came meanwhile.
                      scheduleDrain();
                  });
}

// What the session's rules allow of a finding; the rest ends the connection
// or is refused with a status line.
bool Conversation::allowedInSession(Received& item) {
    EncryptedSession& session = *m_session;
    if (item.kind == Received::Kind::Ended)
        return true;
    if (item.kind == Received::Kind::Hello) {
        if (!session.helloReceived)
            return true;
        sessionFault(QStringLiteral("it said Hello a second time"));
        return false;
    }
    if (!session.helloReceived) {
        sessionFault(QStringLiteral("it sent a message before its Hello"));
        return false;
    }
    if (item.kind == Received::Kind::FileData) {
        if (item.bytes.isEmpty() || item.bytes.size() > session.fileDue) {
            sessionFault(QStringLiteral("it sent file data that was not asked for"));
            return false;
        }
        session.fileDue -= item.bytes.size();
        return true;
    }
    if (item.kind != Received::Kind::Message)
        return true;
    QString claimed;
    switch (item.tag) {
    case Protocol::Tag::Message:
        if (item.bytes.startsWith(session.peerNickField + ':'))
            return true;
        claimed = Protocol::readMessage(item.bytes).nick;
        break;
    case Protocol::Tag::Join:
        claimed = Protocol::readNick(item.bytes);
        if (claimed == session.peerNick)
            return true;
        if (session.renameAllowed) {
            if (!Frames::isNickname(claimed)) {
                sessionFault(QStringLiteral("its new nickname holds control, invisible or "
                                            "format characters"));
                return false;
            }
            // The nickname we refused is replaced by the one chosen instead:
            // its key is checked again under it.
            session.renameAllowed = false;
            setPeerNick(claimed);
            checkPeer();
            if (!session.checkPending)
                return true;
            // Joined once the user has answered.
            m_backlog.push_front(std::move(item));
            return false;
        }
        break;
    case Protocol::Tag::Leave:
        claimed = Protocol::readNick(item.bytes);
        if (claimed == session.peerNick)
            return true;
        break;
    default:
        return true;
    }
    qCDebug(lcSession) << "a message under another nickname than the session's refused";
    emit status({StatusEvent::Kind::OtherNickRefused, session.peerNick, claimed});
    return false;
}

void Conversation::setFileFeatures(bool resume, bool check) {
    m_announceResume = resume;
    m_announceCheck = check;
}

Features Conversation::sessionFeatures() const {
    if (!m_session || !m_session->helloReceived)
        return {};
    return m_session->ownFeatures & m_session->peerFeatures;
}

QByteArray Conversation::peerKey() const {
    return m_session && m_session->helloReceived ? m_session->peerKey : QByteArray();
}

// A frame of the transfer's own: it must belong to a feature both sides
// announced and hold exactly its fields; the transfer judges what it says.
void Conversation::takeTransferFrame(FrameType type, const QByteArray& payload) {
    const bool resume = type != FrameType::FileCheck;
    const Features agreed = sessionFeatures();
    if (!(resume ? agreed.resume : agreed.fileCheck)) {
        sessionFault(QStringLiteral("it sent a file frame of a feature not agreed on"));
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
    sessionFault(QStringLiteral("it sent a file frame of the wrong length"));
}

bool Conversation::markVerified(QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_session || !m_session->helloReceived || m_session->checkPending ||
        m_security == Security::NotEncrypted)
        return fail(QStringLiteral("There is no encrypted conversation whose key could be "
                                   "marked as verified."));
    if (!m_verifiedPeers)
        return fail(QStringLiteral("The verified keys cannot be kept: there is no file for them."));
    if (!m_verifiedPeers->mark(m_session->peerNick, m_session->peerKey, error))
        return false;
    setSecurity(Security::EncryptedVerified);
    emit status({StatusEvent::Kind::EncryptedVerified, m_session->peerNick});
    return true;
}
