#include "core/session/InboundDispatch.h"

#include "core/platform/Log.h"
#include "core/wire/NameKey.h"

void InboundDispatch::take(const Finding& item, const QByteArray& knownNickField,
                           const QString& ownNick) {
    switch (item.kind) {
    case Finding::Kind::Hello:
        emit hello(item.bytes);
        break;
    case Finding::Kind::Message:
        message(item.tag, item.bytes, knownNickField, ownNick);
        break;
    case Finding::Kind::Continued: {
        const GrowingText::Change change = m_chatText.append(item.bytes);
        if (change.added.isEmpty() && change.keep == m_chatText.text().size())
            return; // half a character: it shows once its other half comes
        emit chat(m_chatNick, change.added, change.keep, false);
        break;
    }
    case Finding::Kind::FileData:
        emit fileData(item.bytes);
        break;
    case Finding::Kind::TransferFrame:
        emit transferFrame(item.frameType, item.bytes);
        break;
    case Finding::Kind::Ignored:
        emit status({StatusEvent::Kind::Ignored, {}, {}, item.count});
        break;
    case Finding::Kind::CutShort:
        emit status({StatusEvent::Kind::RestNotShown, {}, {}, item.count});
        break;
    case Finding::Kind::Ended:
        emit ended(item.endEvent, item.lost);
        break;
    }
}

void InboundDispatch::message(Protocol::Tag tag, const QByteArray& rest,
                              const QByteArray& knownNickField, const QString& ownNick) {
    qCDebug(lcSession) << "message of kind" << int(tag) << "with" << rest.size() << "bytes";
    switch (tag) {
    case Protocol::Tag::Message: {
        // A message without a ':' has no nickname: its whole rest is the text.
        // The text may still grow (Continued), so it is kept as bytes.
        qsizetype colon = rest.indexOf(':');
        // In a session the nickname is known, ':' in it and all.
        if (!knownNickField.isEmpty() && rest.startsWith(knownNickField + ':'))
            colon = knownNickField.size();
        m_chatNick = colon < 0 ? QString() : Protocol::readNick(rest.left(colon));
        // Our own nickname on the peer's message: it is marked as the peer's.
        if (NameKey::same(m_chatNick, ownNick))
            m_chatNick += QLatin1String(NotYouMark);
        const QString text = m_chatText.start(colon < 0 ? rest : rest.mid(colon + 1));
        // Shown a slice at a time, then read aloud.
        emit chat(m_chatNick, text, 0, true);
        break;
    }
    case Protocol::Tag::Join:
        emit joined(Protocol::readNick(rest));
        break;
    case Protocol::Tag::Leave:
        emit left(Protocol::readNick(rest));
        break;
    case Protocol::Tag::ErrNickInUse:
        emit nickInUse(rest);
        break;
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
