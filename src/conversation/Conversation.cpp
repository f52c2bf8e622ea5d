/*
 * Runs one chat connection as a set of phases, driven by button clicks, socket events and a quiet
 * timer. Arriving bytes go from onDataArrival() into m_receiver, which cuts them into messages and
 * calls back through the Sink methods; dispatch() then acts on the tag. Outgoing messages pass
 * through m_outbox, which keeps them out of a file being streamed. The callbacks run inside
 * feed(), poll() or flush() and can end the conversation there, so m_phase has to be read again
 * after such a call.
 */
#include "conversation/Conversation.h"

#include "conversation/TextCodec.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/StreamSocket.h"

#include <algorithm>

namespace {

// The red part is the lowest byte, the reverse of Qt's 0xRRGGBB order, where 0x0000FF would be
// blue.
constexpr quint32 kRed = 0x0000FF;
constexpr quint32 kGreen = 0x00B50F;

const QString kConnect = QStringLiteral("Connect");
const QString kListen = QStringLiteral("Listen");
const QString kDisconnect = QStringLiteral("Disconnect");

} // namespace

namespace StatusText {

QString joined(const QString& nick) {
    return QStringLiteral("\r\n*** ") + nick + QStringLiteral(" has joined the chat.");
}

QString left(const QString& nick) {
    return QStringLiteral("\r\n*** ") + nick + QStringLiteral(" has left the chat.");
}

QString ignored(qint64 byteCount) {
    return QStringLiteral("\r\n*** Ignored %1 received byte%2 that were not a message")
        .arg(byteCount)
        .arg(byteCount == 1 ? "" : "s");
}

QString cannotConnect(const QString& address, const QString& reason) {
    return QStringLiteral("\r\n*** Could not connect to %1: %2").arg(address, reason);
}

QString cannotListen(quint16 port, const QString& reason) {
    return QStringLiteral("\r\n*** Could not listen on port %1: %2").arg(port).arg(reason);
}

QString connectionLost(const QString& reason) {
    return QStringLiteral("\r\n*** Connection lost: ") + reason;
}

} // namespace StatusText

Conversation::Conversation(StreamSocket& socket, ConversationView& view, Dialogs& dialogs,
                           Clock& clock, quint16 port, QObject* parent)
    : QObject(parent), m_socket(socket), m_view(view), m_dialogs(dialogs), m_clock(clock),
      m_port(port), m_outbox(socket), m_receiver(*this) {
    m_quietTimer.setSingleShot(true);
    // The quiet time is part of every message's delay: a coarse timer may fire
    // up to 5 % late.
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &Conversation::onQuiet);
    connect(&m_socket, &StreamSocket::connectionRequest, this, &Conversation::onConnectionRequest);
    connect(&m_socket, &StreamSocket::connected, this, &Conversation::onConnected);
    connect(&m_socket, &StreamSocket::peerClosed, this, &Conversation::onPeerClosed);
    connect(&m_socket, &StreamSocket::dataArrival, this, &Conversation::onDataArrival);
    connect(&m_socket, &StreamSocket::error, this, &Conversation::onSocketError);
}

Conversation::~Conversation() = default;

bool Conversation::isConnected() const {
    return m_socket.State() == StreamSocket::Connected;
}

void Conversation::setCaptionText(const QString& caption) {
    m_caption = caption;
    m_view.setCaption(caption);
}

// The role changes only in Idle; after a close by the peer the user must press Disconnect first.
// m_caption starts empty, and connectClicked() matches no branch until a role has set it.
void Conversation::roleClicked(int index) {
    if (m_phase != Phase::Idle)
        return;
    if (index == HostRole) {
        setCaptionText(kListen);
        m_view.setAddressShown(false);
    } else {
        m_view.setAddressShown(true);
        m_view.clearAddress();
        setCaptionText(kConnect);
    }
}

void Conversation::connectClicked() {
    if (m_caption == kConnect) {
        const QString address = m_view.address();
        if (address.isEmpty()) {
            m_dialogs.messageBox(
                QStringLiteral("Please enter a valid IP Address before proceeding."),
                Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
            return;
        }
        m_view.setOptionsEnabled(false);
        m_view.setNickEnabled(false);
        m_view.setAddressEnabled(false);
        setCaptionText(kDisconnect);
        // The phase, and the caption above, are set before Connect(): an error signalled from
        // inside that call then finds Connecting, and the caption set by returnToIdle() is not
        // overwritten afterwards.
        m_phase = Phase::Connecting;
        m_address = address;
        m_receiver.reset();
        m_outbox.clear();
        m_socket.Connect(address, m_port);
        // If the outcome was already signalled during Connect(), a "Connecting..." line would come
        // after the line that tells it.
        if (m_phase == Phase::Connecting && m_socket.State() == StreamSocket::Connecting)
            m_view.AddSysMessage(QString::fromLatin1(StatusText::Connecting), kRed);
    } else if (m_caption == kListen) {
        m_view.setOptionsEnabled(false);
        setCaptionText(kDisconnect);
        m_phase = Phase::Listening;
        m_socket.SetLocalPort(m_port);
        // A failure is told by the socket's error event, which returns to idle.
        if (m_socket.Listen())
            m_view.AddSysMessage(QString::fromLatin1(StatusText::Waiting), kRed);
    } else if (m_caption == kDisconnect) {
        if (isConnected())
            m_outbox.send(Protocol::leave(m_view.ownNick()));
        m_view.AddSysMessage(QString::fromLatin1(StatusText::Disconnected), kRed);
        m_socket.Close();
        returnToIdle();
    }
}

void Conversation::returnToIdle() {
    // Read before m_phase changes, as connectionEnded() is due only after a connection.
    // EndedByPeer counts too, so the view then gets that call twice: from onPeerClosed() and again
    // when the user presses Disconnect.
    const bool wasActive = m_phase == Phase::Connected || m_phase == Phase::EndedByPeer;
    m_phase = Phase::Idle;
    m_quietTimer.stop();
    m_receiver.reset();
    m_outbox.clear();
    m_view.setOptionsEnabled(true);
    setCaptionText(m_view.hostSelected() ? kListen : kConnect);
    m_view.setAddressEnabled(true);
    m_view.setNickEnabled(true);
    if (wasActive)
        m_view.connectionEnded();
}

bool Conversation::sendChat(const QString& text) {
    if (!isConnected())
        return false;
    // True also covers a message that m_outbox holds back until a file has been streamed.
    m_outbox.send(Protocol::message(m_view.ownNick(), text));
    return true;
}

void Conversation::abandon(const QString& why) {
    if (!isConnected())
        return;
    // Nothing more is sent: the peer learns of the end from the closed connection.
    m_outbox.clear();
    m_view.AddSysMessage(why, kRed);
    m_socket.Close();
    returnToIdle();
}

// Unlike returnToIdle(), this leaves the view alone, as its window is closing. Ending in Idle
// makes onSocketError() ignore whatever the socket still reports.
void Conversation::goodbye() {
    if (isConnected())
        m_outbox.send(Protocol::leave(m_view.ownNick()));
    m_socket.Close();
    m_socket.SetLocalPort(0);
    m_quietTimer.stop();
    m_phase = Phase::Idle;
}

void Conversation::onConnectionRequest(int requestId) {
    if (m_socket.State() != StreamSocket::Closed)
        m_socket.Close();
    m_receiver.reset();
    m_outbox.clear();
    m_socket.Accept(requestId);
    m_phase = Phase::Connected;
}

void Conversation::onConnected() {
    m_phase = Phase::Connected;
    m_view.AddSysMessage(QString::fromLatin1(StatusText::Connected), kRed);
    // Only the client announces itself; the host compares that name with its own in dispatch() and
    // replies if they clash.
    if (!m_view.hostSelected())
        m_outbox.send(Protocol::join(m_view.ownNick()));
    m_view.focusComposer();
}

void Conversation::onPeerClosed() {
    // What arrived before the close is still handled, in order.
    onDataArrival();
    // A last message with no tag after it may still be held for the quiet time, so flush() forces
    // it out.
    m_receiver.flush();
    if (m_phase == Phase::Idle)
        return; // a "[LEAVE] " among the last bytes has already ended it
    // This stops short of returnToIdle(): the caption stays Disconnect and the options stay locked
    // until the user presses the button.
    m_phase = Phase::EndedByPeer;
    m_quietTimer.stop();
    m_outbox.clear();
    m_view.AddSysMessage(QString::fromLatin1(StatusText::Disconnected), kRed);
    m_view.connectionEnded();
}

void Conversation::onDataArrival() {
    const QByteArray bytes = m_socket.GetData();
    if (bytes.isEmpty())
        return;
    // The waits follow the link's round trip, as the kernel sees it now.
    const StreamSocket::LinkInfo link = m_socket.linkInfo();
    if (link.valid)
        m_receiver.setTiming(
            Receiver::timingFor(link.rttUs, link.rttVarUs, link.rtoUs, link.receiveSegmentBytes));
    // Handlers run inside feed(): a leave among these bytes closes the socket and resets the
    // receiver before this call returns.
    m_receiver.feed(bytes, m_clock.nowMs());
    scheduleQuiet();
}

void Conversation::scheduleQuiet() {
    const qint64 deadline = m_receiver.deadline();
    if (deadline < 0) {
        m_quietTimer.stop();
        return;
    }
    // A passed deadline counts as 0: deadline 1030 gives 20 ms at time 1010, but 0 and not -20 at
    // time 1050. The wait is also capped below; waking early does no harm, as onQuiet() sets the
    // timer again.
    const qint64 wait = std::max<qint64>(0, deadline - m_clock.nowMs());
    m_quietTimer.start(
        int(std::min<qint64>(wait, Receiver::MaxSegmentWaitMs + Receiver::NickWaitMs)));
}

void Conversation::onQuiet() {
    m_receiver.poll(m_clock.nowMs());
    scheduleQuiet();
}

void Conversation::onSocketError(int number, const QString& description) {
    Q_UNUSED(number);
    switch (m_phase) {
    // No conversation is under way that the error could end, so it adds no line.
    case Phase::Idle:
    case Phase::EndedByPeer:
        return;
    case Phase::Connecting:
        m_view.AddSysMessage(StatusText::cannotConnect(m_address, description), kRed);
        break;
    case Phase::Listening:
        m_view.AddSysMessage(StatusText::cannotListen(m_port, description), kRed);
        break;
    case Phase::Connected:
        // What came before the failure is shown first. A leave among it returns to Idle, and the
        // check below then keeps a goodbye from being reported as a lost connection.
        onDataArrival();
        m_receiver.flush();
        if (m_phase != Phase::Connected)
            return;
        m_view.AddSysMessage(StatusText::connectionLost(description), kRed);
        break;
    }
    m_socket.Close();
    returnToIdle();
}

void Conversation::onMessage(Protocol::Tag tag, const QByteArray& rest) {
    // The receiver has already found the tag: no need to build the message again.
    dispatch(tag, rest);
}

void Conversation::onContinued(const QByteArray& bytes) {
    // This appends to the text that dispatch() began with start(), under the nick stored with it,
    // so both must stay until the next chat message.
    const GrowingText::Change change = m_chatText.append(bytes);
    if (change.added.isEmpty() && change.keep == m_chatText.text().size())
        return; // half a character: it shows once its other half comes
    m_view.ContinueChat(m_chatNick, change.keep, change.added);
    m_view.chatContinued(m_chatNick, change.added);
}

void Conversation::onFileData(const QByteArray& bytes) {
    m_view.fileDataReceived(bytes);
}

void Conversation::onIgnored(qint64 byteCount) {
    m_view.AddSysMessage(StatusText::ignored(byteCount), kRed);
}

void Conversation::ParseData(const QByteArray& strData) {
    const Protocol::Split split = Protocol::split(strData);
    dispatch(Protocol::classify(split.tag), split.rest);
}

void Conversation::dispatch(Protocol::Tag tag, const QByteArray& rest) {
    switch (tag) {
    case Protocol::Tag::Message: {
        // A message without a ':' has no nickname: its whole rest is the text.
        // The text may still grow (onContinued), so it is kept as bytes.
        const qsizetype colon = rest.indexOf(':');
        // Only the first ':' separates: "ann:see 10:30" is cut into "ann" and "see 10:30".
        m_chatNick = colon < 0 ? QString() : Protocol::readNick(rest.left(colon));
        const QString text = m_chatText.start(colon < 0 ? rest : rest.mid(colon + 1));
        m_view.AddChat(m_chatNick, text);
        m_view.chatReceived(m_chatNick, text);
        break;
    }
    case Protocol::Tag::Join: {
        const QString nick = Protocol::readNick(rest);
        if (nick == m_view.ownNick())
            m_outbox.send(Protocol::errNickInUse());
        else
            m_view.AddSysMessage(StatusText::joined(nick), kGreen);
        break;
    }
    case Protocol::Tag::Leave: {
        m_socket.Close();
        m_view.AddSysMessage(StatusText::left(Protocol::readNick(rest)), kGreen);
        // This can reset the receiver while its loop is still running further up the stack; the
        // loop then finds an empty buffer and stops, so bytes after the leave are dropped.
        returnToIdle();
        break;
    }
    // The lambda holds its own copy of rest, since the caller's bytes may be gone when the box
    // opens. With this object as context, the queued call is dropped if the object is destroyed
    // first.
    case Protocol::Tag::ErrNickInUse: {
        // The box opens after the data handler has returned, so that what
        // arrives while it is open is handled once, in order.
        QMetaObject::invokeMethod(
            this, [this, rest] { askForAnotherNick(TextCodec::decode(rest)); },
            Qt::QueuedConnection);
        break;
    }
    case Protocol::Tag::SendFile:
        m_view.offerReceived(Protocol::readSendFile(rest));
        break;
    case Protocol::Tag::SendFileYes:
        m_view.answerReceived(true);
        break;
    case Protocol::Tag::SendFileNo:
        m_view.answerReceived(false);
        break;
    case Protocol::Tag::None:
        // Untagged bytes never reach here from the connection: the receiver
        // takes file bytes by count and drops the rest.
        break;
    }
}

void Conversation::askForAnotherNick(const QString& rest) {
    const QString title = QStringLiteral("Error : Nickname already in use");
    const QString prompt =
        QStringLiteral("The nickname ") + rest +
        QStringLiteral("is currently used by the other person, please choose another one:");
    // Cancel and blank answers ask again; the loop ends only with a usable name or a lost
    // connection. trimmed() serves the test alone: the name is passed on as typed, outer blanks
    // included.
    for (;;) {
        const std::optional<QString> answer = m_dialogs.inputBox(prompt, title);
        if (!isConnected())
            return; // the conversation ended while the box was open
        if (answer && !answer->trimmed().isEmpty()) {
            m_view.setOwnNick(*answer);
            m_outbox.send(Protocol::join(*answer));
            return;
        }
    }
}
