/*
 * Runs one conversation over a stream, as host or client, from listening or connecting to its end.
 * Arriving bytes go to m_reading, whose findings queue in m_pacing; each comes back in its turn
 * through take(), is judged by m_encrypted when the session is encrypted, and reaches m_inbound,
 * which turns it into a signal. What is sent goes through m_outbox. Most ends pass through
 * returnToIdle(), while a peer's close stops at EndedByPeer until disconnect() is called. Reading,
 * showing a message or beginning encryption can end the session inside the call, so callers look
 * at the phase again before going on.
 */
#include "core/session/Session.h"

#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Identity.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/platform/StreamSocket.h"
#include "core/settings/Options.h"
#include "core/wire/Frames.h"

#include <algorithm>

namespace {

// Takes over the stream given, or makes a TCP socket when there is none. The read limit is set on
// our own socket alone: a stream handed in keeps whatever limit it came with.
std::unique_ptr<Stream> orSocket(std::unique_ptr<Stream> stream) {
    if (stream)
        return stream;
    auto socket = std::make_unique<StreamSocket>();
    socket->SetReadBufferSize(Session::ReadBufferBytes);
    return socket;
}

} // namespace

// Members are built in the order the class declares them, whatever the order written here. The
// parts that take *m_stream rely on it being declared first, which also destroys it last. The
// hooks given to m_reading and m_connection reach m_encrypted and m_pacing, which do not exist yet
// at that point, so those parts must not call a hook while they are being constructed.
Session::Session(SessionContext context, std::unique_ptr<Stream> stream, QObject* parent)
    : QObject(parent), m_stream(orSocket(std::move(stream))), m_dialogs(context.dialogs),
      m_clock(context.clock), m_options(context.options), m_outbox(*m_stream),
      m_reading(*m_stream, context.clock, readingHooks()),
      m_connection(*m_stream, context.options, context.port,
                   [this] { return m_encrypted.active(); }),
      m_encrypted(context.dialogs), m_nickClash(context.dialogs, nickClashHooks()),
      m_pacing(context.clock, pacingHooks()), m_channel(m_outbox, m_reading.receiver()) {
    connect(m_stream.get(), &Stream::connectionRequest, this, &Session::onConnectionRequest);
    connect(m_stream.get(), &Stream::connected, this, &Session::onConnected);
    connect(m_stream.get(), &Stream::peerClosed, this, &Session::onPeerClosed);
    connect(m_stream.get(), &Stream::dataArrival, &m_reading, &StreamReading::dataArrived);
    connect(m_stream.get(), &Stream::error, this, &Session::onSocketError);
    wireParts();
    // Without transfers m_transfer stays empty for the session's whole life, which is why every
    // use of it below tests it first.
    if (!context.transfers)
        return;
    // The values go by position. The two callbacks taking a StatusEvent look alike but differ
    // greatly: the first only tells the user, the second ends the connection.
    m_transfer.emplace(FileTransferContext{
        *m_stream,
        m_channel,
        context.dialogs,
        context.clock,
        context.panels,
        [this](const StatusEvent& event) { emit status(event); },
        [this](const StatusEvent& why) { abandon(why); },
        context.saveFolder,
        context.kept,
        [this] { return m_encrypted.agreedFeatures(); },
        [this] { return m_encrypted.peerKey(); },
    });
    FileTransfer& transfer = *m_transfer;
    // The transfer hears of offers, answers, file bytes and the end first, so
    // that what the windows are told next sees it as it now stands.
    connect(this, &Session::offerReceived, &transfer, &FileTransfer::offerReceived);
    connect(this, &Session::answerReceived, &transfer, &FileTransfer::answerReceived);
    connect(this, &Session::fileDataReceived, &transfer, &FileTransfer::fileDataReceived);
    connect(this, &Session::connectionEnded, &transfer, &FileTransfer::connectionEnded);
    connect(this, &Session::rulesBroken, &transfer, &FileTransfer::rulesBroken);
    connect(this, &Session::resumeAsked, &transfer, &FileTransfer::resumeAsked);
    connect(this, &Session::startingAt, &transfer, &FileTransfer::startingAt);
    connect(this, &Session::fileCheckReceived, &transfer, &FileTransfer::fileCheckReceived);

    connect(&transfer.incoming(), &IncomingTransfer::offered, this, &Session::fileOffered);
    // Room made by the receiving side wakes the pacing, which may have stopped because file data
    // was waiting (see fileDataWaits in pacingHooks()).
    connect(&transfer.incoming(), &IncomingTransfer::roomForData, &m_pacing, &LinePacing::room);
    connect(&transfer, &FileTransfer::sendFinished, this, &Session::sendFinished);
    connect(&transfer, &FileTransfer::fileSaved, this, &Session::fileSaved);
    connect(&transfer, &FileTransfer::receiveEnded, this, &Session::receiveEnded);
}

Session::~Session() = default;

// What the parts ask of the session, as plain callbacks.

StreamReading::Hooks Session::readingHooks() {
    StreamReading::Hooks hooks;
    // Asks the phase, not the stream's state: when the peer closes, the last bytes are still read
    // while the phase is Connected, and the phase changes only when the queued end has its turn.
    hooks.connected = [this] {
        return phase() == Phase::Connected;
    };
    // Either reason leaves new bytes in the stream: findings not shown yet, or an open question
    // about the peer's key. Reading on regardless would let the queue grow without the bound the
    // read buffer sets.
    hooks.waiting = [this] {
        return m_pacing.backlogged() || m_encrypted.checkPending();
    };
    // A finding is only queued here, never acted on, so that it cannot overtake what came before
    // it.
    hooks.found = [this](Finding item) {
        m_pacing.push(std::move(item));
    };
    hooks.due = [this] {
        m_pacing.scheduleTurn();
    };
    hooks.quiet = [this] {
        m_pacing.turn();
    };
    hooks.countsFileBytes = [this](qint64 count) {
        return m_encrypted.expectFileBytes(count);
    };
    hooks.broken = [this] {
        emit rulesBroken();
    };
    return hooks;
}

LinePacing::Hooks Session::pacingHooks() {
    LinePacing::Hooks hooks;
    hooks.take = [this](Finding& item) {
        take(item);
    };
    // While the key question is open no finding may take its turn; keyAcceptedLater schedules the
    // turn that starts things again.
    hooks.held = [this] {
        return m_encrypted.checkPending();
    };
    // The other half of the waiting hook: what m_reading left in the stream is fetched once the
    // pacing has caught up.
    hooks.readUnread = [this] {
        m_reading.readUnread();
    };
    hooks.fileDataWaits = [this] {
        return m_transfer && m_transfer->incoming().dataWaits();
    };
    return hooks;
}

NickClash::Hooks Session::nickClashHooks() {
    NickClash::Hooks hooks;
    hooks.connected = [this] {
        return isConnected();
    };
    hooks.framed = [this] {
        return m_encrypted.active();
    };
    return hooks;
}

// How the parts tell one another: through the session, never directly.
void Session::wireParts() {
    connect(&m_connection, &Connection::stateChanged, this, &Session::stateChanged);
    connect(&m_connection, &Connection::status, this, &Session::status);
    connect(&m_connection, &Connection::greetingMissed, this, &Session::onGreetingMissed);

    connect(&m_pacing, &LinePacing::writesBegin, this, &Session::writesBegin);
    connect(&m_pacing, &LinePacing::writesEnd, this, &Session::writesEnd);
    connect(&m_pacing, &LinePacing::chatLine, this, &Session::chatLine);
    connect(&m_pacing, &LinePacing::chatLineGrown, this, &Session::chatLineGrown);
    connect(&m_pacing, &LinePacing::chatReceived, this, &Session::chatReceived);
    connect(&m_pacing, &LinePacing::chatContinued, this, &Session::chatContinued);

    // Chat meets m_pacing twice: first as a finding waiting its turn, then, once dispatched, as
    // text to be shown.
    connect(&m_inbound, &InboundDispatch::chat, &m_pacing, &LinePacing::show);
    connect(&m_inbound, &InboundDispatch::hello, &m_encrypted, &EncryptedSession::takeHello);
    connect(&m_inbound, &InboundDispatch::joined, this, &Session::onPeerJoined);
    connect(&m_inbound, &InboundDispatch::left, this, &Session::onPeerLeft);
    connect(&m_inbound, &InboundDispatch::nickInUse, this, [this](const QByteArray& rest) {
        // Only an answer to a "[JOIN] " of ours is one: the host never takes one.
        if (role() != Role::Host)
            m_nickClash.inUse(rest);
    });
    connect(&m_inbound, &InboundDispatch::offerReceived, this, &Session::offerReceived);
    connect(&m_inbound, &InboundDispatch::answerReceived, this, &Session::answerReceived);
    connect(&m_inbound, &InboundDispatch::fileData, this, &Session::fileDataReceived);
    connect(&m_inbound, &InboundDispatch::transferFrame, &m_encrypted,
            &EncryptedSession::takeTransferFrame);
    connect(&m_inbound, &InboundDispatch::status, this, &Session::status);
    connect(&m_inbound, &InboundDispatch::ended, this, &Session::onEnded);

    connect(&m_encrypted, &EncryptedSession::securityChanged, this, &Session::securityChanged);
    connect(&m_encrypted, &EncryptedSession::status, this, &Session::status);
    connect(&m_encrypted, &EncryptedSession::helloArrived, &m_connection, &Connection::greeted);
    // The outbox holds messages such as our "[JOIN] " until the peer's key has passed the check;
    // this lets them go.
    connect(&m_encrypted, &EncryptedSession::keyAccepted, this, [this] { m_outbox.checked(); });
    connect(&m_encrypted, &EncryptedSession::keyAcceptedLater, this, [this] {
        m_outbox.checked();
        // What waited is shown now, in order, then what came meanwhile.
        m_pacing.scheduleTurn();
    });
    connect(&m_encrypted, &EncryptedSession::keyRefused, this, [this](const QString& nick) {
        endSession({StatusEvent::Kind::KeyChanged, nick});
    });
    connect(&m_encrypted, &EncryptedSession::fault, this, &Session::sessionFault);
    connect(&m_encrypted, &EncryptedSession::resumeAsked, this, &Session::resumeAsked);
    connect(&m_encrypted, &EncryptedSession::startingAt, this, &Session::startingAt);
    connect(&m_encrypted, &EncryptedSession::fileCheckReceived, this, &Session::fileCheckReceived);

    // The nickname is stored first because ownNick() reads the options: the chat lines that follow
    // then carry the same name as this second "[JOIN] ".
    connect(&m_nickClash, &NickClash::chosen, this, [this](const QString& nick) {
        m_options.setNickName(nick);
        m_outbox.send(Protocol::join(nick));
    });
    connect(&m_nickClash, &NickClash::gaveUp, this,
            [this] { abandon({StatusEvent::Kind::NoOtherNick}); });
}

// When both questions are open the key comes first, since it decides whether the conversation goes
// on at all.
Session::Asking Session::asking() const {
    if (m_encrypted.askingAboutKey())
        return Asking::ChangedKey;
    if (m_nickClash.asking())
        return Asking::AnotherNick;
    return Asking::Nothing;
}

// The stream's own state, which can differ from phase(): after the peer has closed, the phase may
// still be Connected while nothing can be sent.
bool Session::isConnected() const {
    return m_stream->State() == Stream::Connected;
}

QString Session::ownNick() const {
    return m_options.value().nickName;
}

// The life cycle.

void Session::connectClicked(const QString& address, quint16 port) {
    if (phase() == Phase::Idle)
        start(address, port);
    else
        disconnect();
}

void Session::start(const QString& address, quint16 port) {
    if (phase() != Phase::Idle)
        return;
    if (role() == Role::Client) {
        if (address.isEmpty()) {
            m_dialogs.ask({QStringLiteral("Please enter a valid IP Address before proceeding."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
                          nullptr, {});
            return;
        }
        if (!haveNick())
            return;
        // Leftovers of an earlier connection must be gone before the new one can bring bytes. A
        // host does the same in onConnectionRequest(), when a client arrives.
        m_reading.reset();
        m_outbox.clear();
        m_connection.connectTo(address, port);
    } else if (haveNick()) {
        m_connection.listen();
    }
}

void Session::disconnect() {
    if (phase() == Phase::Idle)
        return;
    // The goodbye has to go out before Close(). After EndedByPeer the stream is no longer
    // connected, so none is sent and this call merely brings the session back to Idle.
    if (isConnected())
        m_outbox.send(Protocol::leave(ownNick()));
    emit status({StatusEvent::Kind::Disconnected});
    m_stream->Close();
    returnToIdle();
}

bool Session::haveNick() {
    // An empty nickname is never sent.
    if (!ownNick().trimmed().isEmpty())
        return true;
    emit detailsNeeded();
    return false;
}

// Clears every part, then sets the phase, and emits connectionEnded() last, so that a listener
// finds a session that is idle and can be started again. It does not close the stream: callers do
// that first.
void Session::returnToIdle() {
    // Read before the phase changes below. After a peer's close onEnded() has already emitted
    // connectionEnded(), and this test keeps the later return to Idle from repeating it for a
    // connection no longer active.
    const bool wasActive = m_connection.active();
    resetSession();
    m_reading.stopQuiet();
    // Nobody need have greeted: the call stops the wait, so that onGreetingMissed() does not come
    // for a connection that is over.
    m_connection.greeted();
    dropReceived();
    m_nickClash.reset();
    m_reading.reset();
    m_outbox.clear();
    m_connection.setPhase(Phase::Idle);
    if (wasActive)
        emit connectionEnded();
}

// False without a word when there is no connection or the nickname is blank; a message the outbox
// turns down is reported with the size limit.
bool Session::send(const QString& text) {
    if (!isConnected() || ownNick().trimmed().isEmpty())
        return false;
    if (m_outbox.send(Protocol::message(ownNick(), text)))
        return true;
    // Never a silent loss: the user hears that it did not go.
    emit status({StatusEvent::Kind::TooLongToSend, {}, {}, Frames::DefaultMaxPayload});
    return false;
}

void Session::abandon(const StatusEvent& why) {
    if (!isConnected())
        return;
    // Nothing more is sent: the peer learns of the end from the closed connection.
    m_outbox.clear();
    emit status(why);
    m_stream->Close();
    returnToIdle();
}

// Differs from disconnect() in that it writes no status line and does not emit connectionEnded():
// the transfer is told directly at the end, and the windows are not. It runs in any phase, so
// whether a connection was active is noted before the phase is reset.
void Session::goodbye() {
    const bool active = m_connection.active();
    if (isConnected())
        m_outbox.send(Protocol::leave(ownNick()));
    m_stream->Close();
    m_stream->SetLocalPort(0);
    resetSession();
    m_reading.stopQuiet();
    m_connection.greeted();
    dropReceived();
    m_connection.setPhase(Phase::Idle);
    // A receive under way ends as a cut one does: a kept part keeps all that
    // came, with its record, to be continued at a later start.
    if (active && m_transfer)
        m_transfer->connectionEnded();
}

void Session::onConnectionRequest(int requestId) {
    // The stream that was listening is closed before it takes the client, so this session holds
    // one client at a time.
    if (m_stream->State() != Stream::Closed)
        m_stream->Close();
    m_reading.reset();
    m_outbox.clear();
    dropReceived();
    resetSession();
    m_connection.accept(requestId);
    // If the handshake is already done the session begins here; otherwise onConnected() begins it
    // when the handshake ends, and its test of active() keeps it from beginning twice.
    if (m_stream->IsEncrypted())
        beginSession();
}

// What a missed greeting means depends on the role. A client gives up only on an encrypted host
// without a Hello; in a plain conversation it simply goes on. The seconds told are rounded up, so
// a wait of 200 ms reads as 1 (1199 / 1000) and one of 10000 ms as 10 (10999 / 1000).
void Session::onGreetingMissed() {
    if (role() == Role::Client) {
        // An encrypted host that never says Hello would hold us for ever.
        if (m_encrypted.active() && !m_encrypted.helloReceived())
            endSession(
                {StatusEvent::Kind::SilentHost, {}, {}, (m_connection.greetingMs() + 999) / 1000});
        return;
    }
    // A host drops the silent client and listens again. It clears the same parts as returnToIdle()
    // but not through it, so no connectionEnded() is emitted for a client that never introduced
    // itself.
    m_stream->Close();
    m_reading.reset();
    m_outbox.clear();
    dropReceived();
    resetSession();
    m_reading.stopQuiet();
    emit status({StatusEvent::Kind::SilentClient, {}, {}, m_connection.greetingMs() / 1000});
    // Listening again, as after pressing Listen.
    m_connection.listen();
}

void Session::onConnected() {
    if (role() == Role::Host) {
        // A host's accepted connection whose handshake has just ended.
        if (phase() == Phase::Connected && m_stream->IsEncrypted() && !m_encrypted.active())
            beginSession();
        return;
    }
    // Set before beginSession(), which may fail and put the phase back to Idle; set afterwards, it
    // would mark an ended connection as connected.
    m_connection.setPhase(Phase::Connected);
    emit status({StatusEvent::Kind::Connected});
    if (m_stream->IsEncrypted()) {
        beginSession();
        if (!m_encrypted.active())
            return; // it could not begin, and the connection has ended
        // The host's Hello is awaited as a host awaits its client's.
        m_connection.awaitGreeting();
    }
    // In an encrypted session the "[JOIN] " is the first message after the
    // Hello, sent once the host's key has passed the check.
    m_outbox.send(Protocol::join(ownNick()));
    m_nickClash.joinSent();
    emit connected();
}

void Session::onPeerClosed() {
    // What arrived before the close is still handled, in order, then the end.
    m_reading.readToEnd();
    if (phase() == Phase::Idle)
        return; // a "[LEAVE] " among the last bytes has already ended it
    m_reading.stopQuiet();
    m_connection.greeted();
    // Not lost: onEnded() will stop at EndedByPeer instead of going back to Idle.
    endLater({StatusEvent::Kind::Disconnected}, false);
}

// An error that m_connection takes as its own ends in Idle at once. Any other matters only while
// connected, and then waits behind the messages that came before it.
void Session::onSocketError(int number, const QString& description) {
    if (m_connection.failed(number, description)) {
        m_stream->Close();
        returnToIdle();
        return;
    }
    if (phase() != Phase::Connected)
        return;
    m_reading.readToEnd();
    // Asked again because a "[LEAVE] " among the bytes just read may have ended the session; going
    // on would report a second end.
    if (phase() != Phase::Connected)
        return;
    m_reading.stopQuiet();
    m_connection.greeted();
    // Told after what came before it has been shown.
    endLater({StatusEvent::Kind::ConnectionLost, {}, description}, true);
}

// The end is queued as a finding like any other. With three messages still waiting, those three
// are shown first and onEnded() runs fourth; while the key question is open, it waits with them.
void Session::endLater(const StatusEvent& event, bool lost) {
    m_pacing.push(Finding::ended(event, lost));
    m_pacing.turn();
}

void Session::checkQuiet() {
    m_reading.checkQuiet();
}

// Both places must be emptied: findings waiting in the queue and bytes not yet read. Otherwise the
// next connection would show the last one's messages.
void Session::dropReceived() {
    m_pacing.clear();
    m_reading.forgetUnread();
}

// "[JOIN] Ann" splits at its first blank into the tag, which gives the kind of message, and the
// nickname. It joins the queue instead of being dispatched here, so earlier findings keep their
// place.
void Session::ParseData(const QByteArray& strData) {
    const Protocol::Split split = Protocol::split(strData);
    m_pacing.push(Finding(Finding::Kind::Message, Protocol::classify(split.tag), split.rest));
    m_pacing.turn();
}

// A finding in its turn: judged by the encrypted session's rules, then told
// by the dispatch.
void Session::take(Finding& item) {
    if (m_encrypted.active()) {
        switch (m_encrypted.judge(item)) {
        case EncryptedSession::Verdict::Take:
            break;
        case EncryptedSession::Verdict::Refused:
            // Dropped here: a refused finding never reaches the dispatch.
            return;
        case EncryptedSession::Verdict::Held:
            // Back to the front, not the end, or the messages behind it would be handled first
            // once the key is accepted.
            m_pacing.pushFront(std::move(item));
            return;
        }
    }
    m_inbound.take(item, m_encrypted.peerNickField(), ownNick());
}

// A clash does not end the connection. If both sides are "Ann", the peer is told so and no Joined
// line appears yet; when it chooses "Bea" and joins again, this runs once more and tells of Bea.
void Session::onPeerJoined(const QString& nick) {
    m_connection.greeted();
    qCDebug(lcSession) << "the peer joined";
    if (NickClash::clashes(nick, ownNick())) {
        m_outbox.send(Protocol::errNickInUse());
        // Its next "[JOIN] " may carry the nickname it chooses instead.
        m_encrypted.allowRename();
    } else
        emit status({StatusEvent::Kind::Joined, nick});
}

void Session::onPeerLeft(const QString& nick) {
    m_stream->Close();
    qCDebug(lcSession) << "the peer left";
    emit status({StatusEvent::Kind::Left, nick});
    returnToIdle();
}

// A lost connection goes straight to Idle. A peer's ordinary close leaves the session at
// EndedByPeer, so the user ends it with the button. Either way the status line comes before
// connectionEnded().
void Session::onEnded(const StatusEvent& event, bool lost) {
    if (phase() == Phase::Idle)
        return;
    m_outbox.clear();
    emit status(event);
    if (lost) {
        m_stream->Close();
        returnToIdle();
        return;
    }
    m_reading.endFramed();
    // A question about this connection has no more to decide.
    m_encrypted.peerEnded();
    m_nickClash.forget();
    m_connection.setPhase(Phase::EndedByPeer);
    emit connectionEnded();
}

// The encrypted session.

void Session::useIdentity(const Identity* identity, VerifiedPeers* verifiedPeers) {
    // Both need telling: m_encrypted works from the public key alone, empty when there is no
    // identity, while the stream gets the identity itself.
    setIdentity(identity ? identity->publicKeyDer() : QByteArray(), verifiedPeers);
    m_stream->SetIdentity(identity);
}

void Session::setEncryption(bool encrypt, bool encryptedOnly) {
    m_stream->SetEncrypt(encrypt);
    m_stream->SetEncryptedOnly(encryptedOnly);
}

void Session::beginSession() {
    // Done before the Hello is made, so that whatever the peer sends from now on is read as frames
    // and not as plain messages.
    m_reading.beginFramed();
    QByteArray hello;
    QString error;
    const EncryptedSession::Start started =
        m_encrypted.begin(m_stream->PeerPublicKey(), ownNick(), &hello, &error);
    // The Hello was made with the present nickname, so the name is locked from here on.
    m_options.setNickLocked(true);
    switch (started) {
    case EncryptedSession::Start::NoIdentity:
        endSession({StatusEvent::Kind::NoIdentity});
        return;
    case EncryptedSession::Start::NoPeerKey:
        // A peer without a key counts as breaking the rules, so the transfers hear rulesBroken();
        // a missing identity is our own side's matter and does not.
        sessionFault(QStringLiteral("it showed no key"));
        return;
    // Shares its ending with a Hello the outbox cannot send: both leave the switch, and error
    // holds the reason shown.
    case EncryptedSession::Start::HelloNotEncoded:
        break;
    case EncryptedSession::Start::Ready:
        if (m_outbox.beginSession(hello, &error)) {
            m_encrypted.helloSent();
            return;
        }
        break;
    }
    qCDebug(lcSession) << "our Hello cannot be sent";
    endSession({StatusEvent::Kind::HelloNotSent, {}, error});
}

// Unlike abandon(), it does not ask whether the stream is connected, so a session that fails while
// beginning is closed and reported too.
void Session::endSession(const StatusEvent& event) {
    // Nothing more is sent: not even a goodbye.
    m_outbox.clear();
    emit status(event);
    m_stream->Close();
    returnToIdle();
}

void Session::sessionFault(const QString& reason) {
    qCDebug(lcSession) << "the encrypted session broke its rules:" << reason;
    // Before endSession(), so that the transfer learns of the broken rules before it hears
    // connectionEnded().
    emit rulesBroken();
    endSession({StatusEvent::Kind::SessionFault, {}, reason});
}

// Takes the encrypted state and the framed reading back to their start. It runs at the end of a
// connection and again before a new client is accepted, so it must do no harm when nothing is
// under way.
void Session::resetSession() {
    m_nickClash.forget();
    m_encrypted.reset();
    m_reading.endPlainOrFramed();
}

// What the program's windows reach of the stream and the transfers.

QString Session::peerAddress() const {
    return m_stream->RemoteHostIP();
}

bool Session::streamListens() const {
    return m_stream->State() == Stream::Listening;
}

quint16 Session::listeningPort() const {
    return m_stream->LocalPort();
}

void Session::SendFile(const QString& path) {
    if (m_transfer)
        m_transfer->SendFile(path);
}

void Session::queueFiles(const QStringList& paths) {
    if (m_transfer)
        m_transfer->queueFiles(paths);
}

bool Session::queuedFileUnderWay() const {
    // current() is an index into the queue, below zero when no queued file is offered or being
    // sent.
    return m_transfer && m_transfer->queue().current() >= 0;
}

// Between two files current() may be -1 while nextWaiting() is 2: no file is under way then, but
// the queue still is.
bool Session::queueUnderWay() const {
    return queuedFileUnderWay() || (m_transfer && m_transfer->queue().nextWaiting() >= 0);
}

bool Session::removeQueued(int index) {
    return m_transfer && m_transfer->removeQueued(index);
}

void Session::cancelQueued() {
    if (m_transfer)
        m_transfer->cancelQueued();
}

// Without transfers this returns false and leaves *error as it was, so a caller cannot count on a
// reason being there.
bool Session::discardKept(const QString& id, QString* error) {
    return m_transfer && m_transfer->discardKept(id, error);
}

void Session::restoreTransfer(TransferPanel& panel) {
    if (m_transfer)
        m_transfer->restore(panel);
}
