#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

// A router's UPnP description: a real one is a few kilobytes, sent at once.
inline constexpr qsizetype MaxRouterDescriptionBytes = 64 * 1024;
inline constexpr int RouterDescriptionMs = 2000;
// A router's answer to one control request is well under a kilobyte.
inline constexpr qsizetype MaxRouterAnswerBytes = 16 * 1024;
inline constexpr int RouterAnswerMs = 2000;

// An HTTP/1.0 exchange with a router (plain http, no proxy, no redirect
// followed): the status code and the body, when the answer comes whole within
// maxBytes and waitMs; status 0 when it is bigger, slower, malformed or
// anything else. Blocks for at most waitMs: for the router's thread.
// miniupnpc's own HTTP has no bound on the size and waits 5 s for each piece
// of an answer, so it is not used.
struct RouterHttpAnswer {
    int status = 0;
    QByteArray body;
};
RouterHttpAnswer routerHttp(const QUrl& url, const QByteArray& request, qsizetype maxBytes,
                            int waitMs);

// The body of a GET of url when the answer is "200", else empty.
QByteArray fetchRouterDescription(const QUrl& url, qsizetype maxBytes = MaxRouterDescriptionBytes,
                                  int waitMs = RouterDescriptionMs);

// One UPnP IGD control request (SOAP), its answer read within the bounds and
// by miniupnpc's parser.
struct RouterCall {
    enum class Outcome {
        Done,     // the router did it
        Refused,  // the router's UPnP error code is in code
        NoAnswer, // nothing usable came within the bounds
    };
    Outcome outcome = Outcome::NoAnswer;
    int code = 0;
    QByteArray value; // the named value asked for, when done
};
RouterCall callRouter(const QUrl& control, const QByteArray& service, const QByteArray& action,
                      const QList<QPair<QByteArray, QByteArray>>& arguments,
                      const QByteArray& wanted = {}, qsizetype maxBytes = MaxRouterAnswerBytes,
                      int waitMs = RouterAnswerMs);
