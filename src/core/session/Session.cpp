#include "core/session/Session.h"

#include "core/platform/Stream.h"
#include "core/platform/StreamSocket.h"

namespace {

std::unique_ptr<Stream> orSocket(std::unique_ptr<Stream> stream) {
    if (stream)
        return stream;
    auto socket = std::make_unique<StreamSocket>();
    socket->SetReadBufferSize(Session::ReadBufferBytes);
    return socket;
}

} // namespace

Session::Session(SessionContext context, std::unique_ptr<Stream> stream, QObject* parent)
    : QObject(parent), m_stream(orSocket(std::move(stream))),
      m_conversation(*m_stream, context.dialogs, context.clock, context.options, context.port),
      m_channel(m_conversation.outbox(), m_conversation.receiver()),
      m_transfer(FileTransferContext{
          *m_stream,
          m_channel,
          context.dialogs,
          context.clock,
          context.panels,
          [this](const StatusEvent& event) { emit status(event); },
          [this](const StatusEvent& why) { m_conversation.abandon(why); },
          context.saveFolder,
          context.kept,
          [this] { return m_conversation.sessionFeatures(); },
          [this] { return m_conversation.peerKey(); },
      }) {
    Conversation* c = &m_conversation;
    // The transfer hears of offers, answers, file bytes and the end first, so
    // that what the windows are told next sees it as it now stands.
    connect(c, &Conversation::offerReceived, &m_transfer, &FileTransfer::offerReceived);
    connect(c, &Conversation::answerReceived, &m_transfer, &FileTransfer::answerReceived);
    connect(c, &Conversation::fileDataReceived, &m_transfer, &FileTransfer::fileDataReceived);
    connect(c, &Conversation::connectionEnded, &m_transfer, &FileTransfer::connectionEnded);
    connect(c, &Conversation::rulesBroken, &m_transfer, &FileTransfer::rulesBroken);
    connect(c, &Conversation::resumeAsked, &m_transfer, &FileTransfer::resumeAsked);
    connect(c, &Conversation::startingAt, &m_transfer, &FileTransfer::startingAt);
    connect(c, &Conversation::fileCheckReceived, &m_transfer, &FileTransfer::fileCheckReceived);

    connect(c, &Conversation::stateChanged, this, &Session::stateChanged);
    connect(c, &Conversation::connected, this, &Session::connected);
    connect(c, &Conversation::detailsNeeded, this, &Session::detailsNeeded);
    connect(c, &Conversation::writesBegin, this, &Session::writesBegin);
    connect(c, &Conversation::writesEnd, this, &Session::writesEnd);
    connect(c, &Conversation::chatLine, this, &Session::chatLine);
    connect(c, &Conversation::chatLineGrown, this, &Session::chatLineGrown);
    connect(c, &Conversation::status, this, &Session::status);
    connect(c, &Conversation::chatReceived, this, &Session::chatReceived);
    connect(c, &Conversation::chatContinued, this, &Session::chatContinued);
    connect(c, &Conversation::securityChanged, this, &Session::securityChanged);
    connect(&m_transfer.incoming(), &IncomingTransfer::offered, this, &Session::fileOffered);
    connect(&m_transfer, &FileTransfer::sendFinished, this, &Session::sendFinished);
    connect(&m_transfer, &FileTransfer::fileSaved, this, &Session::fileSaved);
    connect(&m_transfer, &FileTransfer::receiveEnded, this, &Session::receiveEnded);
}

Session::~Session() = default;

QString Session::caption() const {
    if (phase() != Phase::Idle)
        return QStringLiteral("Disconnect");
    return role() == Role::Host ? QStringLiteral("Listen") : QStringLiteral("Connect");
}

void Session::goodbye() {
    const bool active = phase() == Phase::Connected || phase() == Phase::EndedByPeer;
    m_conversation.goodbye();
    // A receive under way ends as a cut one does: a kept part keeps all that
    // came, with its record, to be continued at a later start.
    if (active)
        m_transfer.connectionEnded();
}

void Session::connectClicked(const QString& address) {
    if (phase() == Phase::Idle)
        m_conversation.start(address);
    else
        m_conversation.disconnect();
}
