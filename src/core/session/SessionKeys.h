#pragma once

#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"

#include <QObject>
#include <QString>

#include <functional>

class Dialogs;

// This copy's identity (Identity.pem) and the keys its user has verified
// (VerifiedPeers.ini), beside Settings.ini, as the application loads them at
// its start and hands them to the session. Both files are readable by their
// user only; no key is ever shown or logged.
//
// What must be asked or told is asked without waiting (Dialogs::ask), one box
// after another; each load says it is done through its callback, inside the
// call when nothing was asked, else once the last box is answered. The
// questions go with this object: destroyed first, it closes them unanswered
// and calls nothing. The dialogs given must outlive it.
class SessionKeys {
public:
    // What the keys wait for while a box of theirs is open.
    enum class Asking {
        Nothing,
        ReplaceDamaged, // the identity cannot be used: make a new one?
        ReplaceExposed, // the identity was readable by others: make a new one?
        Told,           // a notice (no identity made or saved, verified keys damaged or exposed)
    };
    using Done = std::function<void()>;

    explicit SessionKeys(const QString& settingsFolder);

    // Reads the identity, or makes one at the first start (no file yet) and
    // saves it. A file that cannot serve is told with the reason, and a new
    // identity is made only when the user says yes: peers who verified the old
    // key would be warned. A file others could read is made private, and the
    // user is told that its key may have been copied and offered a new one.
    // Without an identity once done (hasIdentity), conversations cannot be
    // encrypted.
    void loadIdentity(Dialogs& dialogs, Done done);
    // Reads the verified peers; a damaged file is told (no key can be marked
    // until it reads again), and so is one others could change.
    void loadVerifiedPeers(Dialogs& dialogs, Done done);

    Asking asking() const { return m_asking; }
    bool hasIdentity() const { return !m_identity.isNull(); }
    const Identity& identity() const { return m_identity; }
    VerifiedPeers& verifiedPeers() { return m_verifiedPeers; }
    QString identityPath() const { return m_identityPath; }

private:
    void makeIdentity(Dialogs& dialogs, Done done);
    // Asks and goes on with then once answered, in the state given meanwhile.
    void ask(Dialogs& dialogs, Asking asking, const QString& text, bool yesNo,
             std::function<void(bool yes)> then);

    QString m_identityPath;
    Identity m_identity;
    VerifiedPeers m_verifiedPeers;
    Asking m_asking = Asking::Nothing;
    QObject m_questions; // the asker of the boxes above; goes first
};
