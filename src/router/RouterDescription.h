#pragma once

#include <QByteArray>
#include <QUrl>

// A router's UPnP description: a real one is a few kilobytes, sent at once.
inline constexpr qsizetype MaxRouterDescriptionBytes = 64 * 1024;
inline constexpr int RouterDescriptionMs = 2000;

// The body of an HTTP/1.0 GET of url (plain http, no proxy), when the answer
// is "200" and comes whole within maxBytes and waitMs; empty when it is
// bigger, slower, malformed or anything else. Blocks for at most waitMs:
// for the router's thread. miniupnpc's own fetch has no bound on the size and
// waits 5 s for each piece of an answer, so it is not used for this.
QByteArray fetchRouterDescription(const QUrl& url, qsizetype maxBytes = MaxRouterDescriptionBytes,
                                  int waitMs = RouterDescriptionMs);
