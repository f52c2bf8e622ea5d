#pragma once

// Two sessions in an encrypted conversation on streams in memory joined to
// each other: Ann hosts, Bob connects. Each side has its own key, verified
// peers and kept parts in a folder of its own.

#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"
#include "core/platform/MemoryStream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/transfer/KeptParts.h"
#include "support/FakeDialogs.h"
#include "support/Framed.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"
#include "text/StatusText.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

inline QByteArray newKey() {
    Identity identity;
    if (!Identity::generate(&identity))
        qFatal("no identity could be made");
    return identity.publicKeyDer();
}

// One side: a session with its own key and verified peers on a stream in
// memory, and the lines it tells.
struct Side {
    // home: where the side keeps its files (its verified peers, its kept
    // parts); a folder of its own when empty. A side made again on the same
    // home and key is the same copy started again.
    Side(const QString& nick, const QByteArray& key, const QString& home = {})
        : ownKey(key), folder(home.isEmpty() ? ownHome.path() : home), stream(new MemoryStream) {
        kept.open();
        Options own;
        own.nickName = nick;
        options.set(own);
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, options, panel, folder, 0, &kept},
            std::unique_ptr<Stream>(stream));
        session->setIdentity(ownKey, &verified);
        QObject::connect(session.get(), &Session::chatLine, session.get(),
                         [this](const QString& n, const QString& text) {
                             chats << n + QLatin1Char('|') + text;
                         });
        QObject::connect(session.get(), &Session::status, session.get(),
                         [this](const StatusEvent& event) { status << StatusText::line(event); });
    }

    bool settled() {
        return QTest::qWaitFor(
            [this] { return !session->backlogged() && !session->unreadWaiting(); }, 20000);
    }

    QString filePath(const QString& name) const { return QDir(folder).filePath(name); }

    QByteArray ownKey;
    QTemporaryDir ownHome;
    QString folder; // its home
    FakeDialogs dialogs;
    ManualClock clock;
    QuietPanel panel;
    LiveOptions options;
    VerifiedPeers verified{filePath(QString::fromLatin1(VerifiedPeers::FileName))};
    KeptParts kept{filePath(QStringLiteral("kept"))};
    MemoryStream* stream; // the session's
    std::unique_ptr<Session> session;
    QStringList chats;
    QStringList status;
};

// Ann hosts, Bob connects; each stream presents the key given as the peer's
// (the other's own, unless a man in the middle shows his).
struct Pair {
    Pair(const QByteArray& annSees = {}, const QByteArray& bobSees = {})
        : Pair(newKey(), newKey(), {}, {}, annSees, bobSees) {}
    // Both copies started again on their homes, with their keys.
    Pair(const QByteArray& annKey, const QByteArray& bobKey, const QString& annHome,
         const QString& bobHome, const QByteArray& annSees = {}, const QByteArray& bobSees = {})
        : ann(QStringLiteral("Ann"), annKey, annHome), bob(QStringLiteral("Bob"), bobKey, bobHome),
          link(*ann.stream, *bob.stream) {
        ann.stream->setEncrypted(annSees.isEmpty() ? bob.ownKey : annSees);
        bob.stream->setEncrypted(bobSees.isEmpty() ? ann.ownKey : bobSees);
    }
    void connect() {
        ann.session->setRole(Session::Role::Host);
        ann.session->connectClicked();
        bob.session->setRole(Session::Role::Client);
        bob.session->connectClicked(QStringLiteral("192.0.2.1"));
        ann.stream->knock();
        bob.stream->answer();
    }
    // Both have had the other's Hello, and nothing waits to be shown.
    bool settled() {
        return QTest::qWaitFor(
                   [this] {
                       return ann.session->phase() != Session::Phase::Connected ||
                              (ann.session->encryptedSession() &&
                               !ann.session->peerNick().isEmpty() &&
                               !bob.session->peerNick().isEmpty());
                   },
                   20000) &&
               ann.settled() && bob.settled();
    }

    Side ann;
    Side bob;
    Framed::MemoryLink link; // Ann's stream is its a
};
