#pragma once

#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"

#include <QString>

class Dialogs;

// This copy's identity (Identity.pem) and the keys its user has verified
// (VerifiedPeers.ini), beside Settings.ini, as the application loads them at
// its start and hands them to the session. Both files are readable by their
// user only; no key is ever shown or logged.
class SessionKeys {
public:
    explicit SessionKeys(const QString& settingsFolder);

    // Reads the identity, or makes one at the first start (no file yet) and
    // saves it. A file that cannot serve is told with the reason, and a new
    // identity is made only when the user says yes: peers who verified the old
    // key would be warned. A file others could read is made private, and the
    // user is told that its key may have been copied and offered a new one.
    // Returns whether there is an identity to use; without one, conversations
    // cannot be encrypted.
    bool loadIdentity(Dialogs& dialogs);
    // Reads the verified peers; a damaged file is told (no key can be marked
    // until it reads again), and so is one others could change.
    void loadVerifiedPeers(Dialogs& dialogs);

    bool hasIdentity() const { return !m_identity.isNull(); }
    const Identity& identity() const { return m_identity; }
    VerifiedPeers& verifiedPeers() { return m_verifiedPeers; }
    QString identityPath() const { return m_identityPath; }

private:
    bool makeIdentity(Dialogs& dialogs);

    QString m_identityPath;
    Identity m_identity;
    VerifiedPeers m_verifiedPeers;
};
