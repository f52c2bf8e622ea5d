#include "core/session/Session.h"

#include "core/platform/Identity.h"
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
    : Session(std::move(context), orSocket(std::move(stream)).release(), parent) {}

// The conversation is built on the stream before the stream's owner is: it
// takes the stream from here on.
Session::Session(SessionContext context, Stream* stream, QObject* parent)
    : Conversation(*stream, context.dialogs, context.clock, context.options, context.port, parent),
      m_stream(stream), m_channel(outbox(), receiver()),
      m_transfer(FileTransferContext{
          *m_stream,
          m_channel,
          context.dialogs,
          context.clock,
          context.panels,
          [this](const StatusEvent& event) { emit status(event); },
          [this](const StatusEvent& why) { abandon(why); },
          context.saveFolder,
          context.kept,
          [this] { return sessionFeatures(); },
          [this] { return peerKey(); },
      }) {
    // The transfer hears of offers, answers, file bytes and the end first, so
    // that what the windows are told next sees it as it now stands.
    connect(this, &Conversation::offerReceived, &m_transfer, &FileTransfer::offerReceived);
    connect(this, &Conversation::answerReceived, &m_transfer, &FileTransfer::answerReceived);
    connect(this, &Conversation::fileDataReceived, &m_transfer, &FileTransfer::fileDataReceived);
    connect(this, &Conversation::connectionEnded, &m_transfer, &FileTransfer::connectionEnded);
    connect(this, &Conversation::rulesBroken, &m_transfer, &FileTransfer::rulesBroken);
    connect(this, &Conversation::resumeAsked, &m_transfer, &FileTransfer::resumeAsked);
    connect(this, &Conversation::startingAt, &m_transfer, &FileTransfer::startingAt);
    connect(this, &Conversation::fileCheckReceived, &m_transfer, &FileTransfer::fileCheckReceived);

    connect(&m_transfer.incoming(), &IncomingTransfer::offered, this, &Session::fileOffered);
    connect(&m_transfer.incoming(), &IncomingTransfer::roomForData, this, &Session::fileDataRoom);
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
    Conversation::goodbye();
    // A receive under way ends as a cut one does: a kept part keeps all that
    // came, with its record, to be continued at a later start.
    if (active)
        m_transfer.connectionEnded();
}

void Session::connectClicked(const QString& address, quint16 port) {
    if (phase() == Phase::Idle)
        start(address, port);
    else
        disconnect();
}

void Session::useIdentity(const Identity* identity, VerifiedPeers* verifiedPeers) {
    setIdentity(identity ? identity->publicKeyDer() : QByteArray(), verifiedPeers);
    m_stream->SetIdentity(identity);
}

void Session::setEncryption(bool encrypt, bool encryptedOnly) {
    m_stream->SetEncrypt(encrypt);
    m_stream->SetEncryptedOnly(encryptedOnly);
}

QString Session::peerAddress() const {
    return m_stream->RemoteHostIP();
}

bool Session::streamListens() const {
    return m_stream->State() == Stream::Listening;
}

quint16 Session::listeningPort() const {
    return m_stream->LocalPort();
}
