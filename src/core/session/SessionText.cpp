/*
 * Builds the question about a peer's changed key, with the nickname in it twice.
 */
#include "core/session/SessionText.h"

#include "core/wire/PeerText.h"

namespace SessionText {

QString keyChangedWarning(const QString& nick) {
    // Isolated once and used in both places, so the nickname as the peer sent it never enters the
    // text.
    const QString shown = PeerText::isolatedLine(nick);
    return shown +
           QStringLiteral("'s key has changed since you verified it. The one at the "
                          "other end may be someone else using the nickname ") +
           shown +
           QStringLiteral(". Compare the safety code again, by voice, before you trust this "
                          "conversation.\n\nDisconnect now, or continue without verification?");
}

} // namespace SessionText
