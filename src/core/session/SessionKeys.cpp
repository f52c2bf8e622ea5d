/*
 * Loads the user's own key and the peers' verified keys from one settings folder, and puts the
 * problems it meets to the user in message boxes. The constructor works out both paths; the
 * reading waits for the two load methods, which do not depend on each other. loadIdentity() goes
 * on to makeIdentity() when there is no identity yet, or when the user agrees to replace one that
 * is unusable or was exposed.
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

// Reads into a local identity first, so m_identity changes only once a usable key is there. After
// a refused replacement of an unusable file it returns false and the session keys stay as they
// were.
bool SessionKeys::loadIdentity(Dialogs& dialogs) {
    QString reason;
    Identity loaded;
    if (!loaded.load(m_identityPath, &reason)) {
        // The log says only that the file failed; the reason goes to the user alone.
        qCDebug(lcSession) << "the identity file cannot be used";
        const Dialogs::Answer answer = dialogs.messageBox(
            QStringLiteral("This copy's identity (") + identityName() +
                QStringLiteral(") cannot be used: ") + reason +
                QStringLiteral("\r\n\r\nMake a new identity? Peers who verified the old one will "
                               "be warned that your key has changed. Without an identity, "
                               "conversations cannot be encrypted."),
            Dialogs::Buttons::YesNo, Dialogs::Icon::Critical);
        if (answer != Dialogs::Answer::Yes)
            return false;
        return makeIdentity(dialogs);
    }
    // A load that succeeds but leaves the identity null means there was no file, so nothing is
    // asked before one is made.
    if (loaded.isNull())
        return makeIdentity(dialogs); // the first start
    // Taken over before the question below: answering No keeps this key in use, and the method
    // still returns true.
    m_identity = loaded;
    if (m_identity.wasExposed()) {
        // Told with a way out: a new key, which the user's peers verify again.
        const Dialogs::Answer answer = dialogs.messageBox(
            QStringLiteral("This copy's identity (") + QDir::toNativeSeparators(m_identityPath) +
                QStringLiteral(") could be read by other users of this computer. It is private "
                               "again now, but its key may have been copied: someone could pass "
                               "for you.\r\n\r\nMake a new identity? Peers who verified the old "
                               "one will be warned that your key has changed, and you compare "
                               "safety codes with them again."),
            Dialogs::Buttons::YesNo, Dialogs::Icon::Critical);
        if (answer == Dialogs::Answer::Yes)
            return makeIdentity(dialogs);
    }
    return true;
}

bool SessionKeys::makeIdentity(Dialogs& dialogs) {
    QString reason;
    Identity made;
    // Generated into a local, so a failure here does not touch m_identity.
    if (!Identity::generate(&made, &reason)) {
        dialogs.messageBox(QStringLiteral("No identity could be made: ") + reason +
                               QStringLiteral("\r\n\r\nConversations cannot be encrypted."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return false;
    }
    // A failed save does not return: the new key is still put in use below, for this run only.
    if (!made.save(m_identityPath, &reason)) {
        // It serves until the program ends; the next start makes another.
        dialogs.messageBox(QStringLiteral("The new identity could not be saved as ") +
                               m_identityPath + QStringLiteral(": ") + reason +
                               QStringLiteral("\r\n\r\nIt serves until the program ends; peers "
                                              "who verify it will be warned at the next start."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
    }
    qCDebug(lcSession) << "a new identity was made";
    m_identity = made;
    return true;
}

void SessionKeys::loadVerifiedPeers(Dialogs& dialogs) {
    const QString name = QString::fromLatin1(VerifiedPeers::FileName);
    QString reason;
    // Returning here skips the exposure question, which makes sense only for a list that was read.
    if (!m_verifiedPeers.load(&reason)) {
        dialogs.messageBox(QStringLiteral("The verified keys (") + name +
                               QStringLiteral(") cannot be read: ") + reason +
                               QStringLiteral("\r\n\r\nNo peer counts as verified, and no key "
                                              "can be marked as verified, until the file is "
                                              "repaired or removed."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return;
    }
    // Only a warning: the entries stay loaded, and comparing the codes again is left to the user.
    if (m_verifiedPeers.wasExposed())
        dialogs.messageBox(QStringLiteral("The verified keys (") + name +
                               QStringLiteral(") could be changed by other users of this "
                                              "computer. The file is private again now, but an "
                                              "entry in it may have been forged: compare safety "
                                              "codes again before you trust them."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
}
