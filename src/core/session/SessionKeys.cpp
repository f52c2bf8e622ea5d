/*
 * Loads the identity and the verified keys, and turns each outcome the user must hear of into a
 * box whose answer carries the load on. loadIdentity either accepts the file, asks about it, or
 * goes straight to makeIdentity when there is none; a Yes to either of its questions ends in
 * makeIdentity too. Control comes back through done on both the good and the failed paths, so a
 * caller learns the result from hasIdentity() and not from done itself. m_asking has room for one
 * question, so one load must finish before the next begins.
 */
#include "core/session/SessionKeys.h"

#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"

#include <QDir>

namespace {

QString identityName() {
    return QString::fromLatin1(Identity::FileName);
}

} // namespace

SessionKeys::SessionKeys(const QString& settingsFolder)
    : m_identityPath(QDir(settingsFolder).filePath(identityName())),
      m_verifiedPeers(QDir(settingsFolder).filePath(QString::fromLatin1(VerifiedPeers::FileName))) {
}

void SessionKeys::ask(Dialogs& dialogs, Asking asking, const QString& text, bool yesNo,
                      std::function<void(bool)> then) {
    // Set before the box opens, so that an answer given inside the call would still clear it last.
    m_asking = asking;
    // Once the program is ending a question is answered No: nothing new is made.
    dialogs.ask({text, yesNo ? Dialogs::Buttons::YesNo : Dialogs::Buttons::Ok,
                 Dialogs::Icon::Critical, Dialogs::Answer::No},
                &m_questions, [this, then = std::move(then)](Dialogs::Answer answer) {
                    // Cleared before then runs, because then may open the next box: a Yes to
                    // ReplaceDamaged whose key generation fails asks again as Told. Clearing
                    // afterwards would wipe that newer state.
                    m_asking = Asking::Nothing;
                    // Whatever is not Yes arrives as false, so the Ok of a notice does too; the
                    // notices' callbacks ignore the value.
                    then(answer == Dialogs::Answer::Yes);
                });
}

void SessionKeys::loadIdentity(Dialogs& dialogs, Done done) {
    QString reason;
    // Read into a local, so a failed load leaves m_identity untouched: after a No at the first
    // load hasIdentity() stays false.
    Identity loaded;
    if (!loaded.load(m_identityPath, &reason)) {
        qCDebug(lcSession) << "the identity file cannot be used";
        ask(dialogs, Asking::ReplaceDamaged,
            QStringLiteral("This copy's identity (") + identityName() +
                QStringLiteral(") cannot be used: ") + reason +
                QStringLiteral("\r\n\r\nMake a new identity? Peers who verified the old one will "
                               "be warned that your key has changed. Without an identity, "
                               "conversations cannot be encrypted."),
            true, [this, &dialogs, done](bool yes) {
                if (yes)
                    makeIdentity(dialogs, done);
                else
                    done();
            });
        return;
    }
    // A load that succeeds with a null identity means there was no file, so nothing can be lost
    // and no question is needed.
    if (loaded.isNull()) {
        makeIdentity(dialogs, std::move(done)); // the first start
        return;
    }
    // Taken over before the exposure question, so that a No goes on with the loaded key.
    m_identity = loaded;
    if (!m_identity.wasExposed()) {
        done();
        return;
    }
    // Told with a way out: a new key, which the user's peers verify again.
    ask(dialogs, Asking::ReplaceExposed,
        QStringLiteral("This copy's identity (") + QDir::toNativeSeparators(m_identityPath) +
            QStringLiteral(") could be read by other users of this computer. It is private "
                           "again now, but its key may have been copied: someone could pass "
                           "for you.\r\n\r\nMake a new identity? Peers who verified the old "
                           "one will be warned that your key has changed, and you compare "
                           "safety codes with them again."),
        true, [this, &dialogs, done](bool yes) {
            if (yes)
                makeIdentity(dialogs, done);
            else
                done();
        });
}

void SessionKeys::makeIdentity(Dialogs& dialogs, Done done) {
    QString reason;
    Identity made;
    if (!Identity::generate(&made, &reason)) {
        ask(dialogs, Asking::Told,
            QStringLiteral("No identity could be made: ") + reason +
                QStringLiteral("\r\n\r\nConversations cannot be encrypted."),
            false, [done](bool) { done(); });
        return;
    }
    qCDebug(lcSession) << "a new identity was made";
    // In force before it is saved: when the write fails, this run still has an identity to encrypt
    // with.
    m_identity = made;
    if (made.save(m_identityPath, &reason)) {
        done();
        return;
    }
    // It serves until the program ends; the next start makes another.
    ask(dialogs, Asking::Told,
        QStringLiteral("The new identity could not be saved as ") + m_identityPath +
            QStringLiteral(": ") + reason +
            QStringLiteral("\r\n\r\nIt serves until the program ends; peers "
                           "who verify it will be warned at the next start."),
        false, [done](bool) { done(); });
}

void SessionKeys::loadVerifiedPeers(Dialogs& dialogs, Done done) {
    const QString name = QString::fromLatin1(VerifiedPeers::FileName);
    QString reason;
    if (!m_verifiedPeers.load(&reason)) {
        ask(dialogs, Asking::Told,
            QStringLiteral("The verified keys (") + name + QStringLiteral(") cannot be read: ") +
                reason +
                QStringLiteral("\r\n\r\nNo peer counts as verified, and no key can be marked as "
                               "verified, until the file is repaired or removed."),
            false, [done](bool) { done(); });
        return;
    }
    // Looked at only after a successful load; a file that could not be read has had its own notice
    // by then.
    if (!m_verifiedPeers.wasExposed()) {
        done();
        return;
    }
    ask(dialogs, Asking::Told,
        QStringLiteral("The verified keys (") + name +
            QStringLiteral(") could be changed by other users of this computer. The file is "
                           "private again now, but an entry in it may have been forged: "
                           "compare safety codes again before you trust them."),
        false, [done](bool) { done(); });
}
