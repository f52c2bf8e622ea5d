/*
 * Sends one bounded HTTP request to a router and hands back the body of its answer, or the result
 * of a SOAP action. routerHttp() does the exchange on a blocking socket; fetchRouterDescription()
 * and callRouter() build their requests on requestHead() and judge the status that comes back.
 * Nothing is kept between calls, so each one opens a connection of its own. A failed exchange
 * shows as status 0, which the two callers turn into an empty body or NoAnswer.
 */
#include "router/RouterDescription.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <miniupnpc/upnpreplyparse.h>

#include <algorithm>

namespace {

// The request line and the headers every request has.
QByteArray requestHead(const char* method, const QUrl& url) {
    // The head ends without the closing blank line, so that callers can add headers; they must
    // then end the headers themselves. A url without a path asks for "/", and one without a port
    // gets 80.
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    return method + QByteArray(" ") + (path.isEmpty() ? QByteArray("/") : path) +
           (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray()) +
           " HTTP/1.0\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1() + ':' +
           QByteArray::number(url.port(80)) + "\r\nConnection: close\r\n";
}

// Replaces angle brackets, ampersands and double quotes, so the text can stand inside an element
// as well as in the quoted xmlns:u attribute.
QByteArray xmlEscaped(const QByteArray& text) {
    return QString::fromUtf8(text).toHtmlEscaped().toUtf8();
}

} // namespace

QByteArray fetchRouterDescription(const QUrl& url, qsizetype maxBytes, int waitMs) {
    RouterHttpAnswer answer = routerHttp(url, requestHead("GET", url) + "\r\n", maxBytes, waitMs);
    return answer.status == 200 ? answer.body : QByteArray();
}

RouterCall callRouter(const QUrl& control, const QByteArray& service, const QByteArray& action,
                      const QList<QPair<QByteArray, QByteArray>>& arguments,
                      const QByteArray& wanted, qsizetype maxBytes, int waitMs) {
    QByteArray values;
    for (const auto& [name, value] : arguments)
        values += '<' + name + '>' + xmlEscaped(value) + "</" + name + '>';
    const QByteArray envelope =
        "<?xml version=\"1.0\"?>\r\n"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + xmlEscaped(service) + "\">" + values + "</u:" + action +
        "></s:Body></s:Envelope>\r\n";
    const RouterHttpAnswer answer =
        routerHttp(control,
                   requestHead("POST", control) + "Content-Type: text/xml; charset=\"utf-8\"\r\n" +
                       "SOAPAction: \"" + service + '#' + action + "\"\r\nContent-Length: " +
                       QByteArray::number(envelope.size()) + "\r\n\r\n" + envelope,
                   maxBytes, waitMs);
    RouterCall call;
    // No whole answer came in time: the fresh RouterCall already says NoAnswer.
    if (answer.status == 0)
        return call;
    NameValueParserData parsed{};
    ParseNameValue(answer.body.constData(), static_cast<int>(answer.body.size()), &parsed);
    bool ok = false;
    // The error code is looked for before the status, since a SOAP fault normally comes with
    // status 500, not 200. A code that is no number, or is not above zero, leaves the outcome at
    // NoAnswer.
    if (const char* code = GetValueFromNameValueList(&parsed, "errorCode")) {
        call.code = QByteArray(code).trimmed().toInt(&ok);
        if (ok && call.code > 0)
            call.outcome = RouterCall::Outcome::Refused;
    } else if (answer.status == 200 && answer.body.contains(action + "Response")) {
        // When no value is wanted, the empty string counts as found. A wanted value that is
        // missing leaves NoAnswer, even though the action's response did come.
        const char* value = wanted.isEmpty() ? "" : GetValueFromNameValueList(&parsed, wanted);
        if (value) {
            call.outcome = RouterCall::Outcome::Done;
            // Copied here because the parser's list, which owns the text, is cleared below.
            call.value = value;
        }
    }
    ClearNameValueList(&parsed);
    return call;
}

RouterHttpAnswer routerHttp(const QUrl& url, const QByteArray& request, qsizetype maxBytes,
                            int waitMs) {
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return {};
    const QDeadlineTimer deadline(waitMs);
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return {};
    socket.write(request);
    QByteArray answer;
    qsizetype headersEnd = -1;
    qsizetype length = -1; // the body's, when the headers say it
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        // Asking for one byte more than allowed is what reveals an answer that is too big: with
        // maxBytes 16384 the buffer may reach 16385 and is then refused. The limit counts the
        // headers too.
        answer += socket.read(maxBytes + 1 - answer.size());
        if (answer.size() > maxBytes || deadline.hasExpired())
            return {};
        // Runs once, when the blank line after the headers has arrived; searching the whole buffer
        // finds it even when it came split over two reads.
        if (headersEnd < 0 && (headersEnd = answer.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& line : answer.left(headersEnd).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length") {
                    bool ok = false;
                    length = line.mid(colon + 1).trimmed().toLongLong(&ok);
                    if (!ok || length < 0)
                        return {};
                }
            }
        }
        // The 4 is the CR LF CR LF after the headers: with headersEnd 100 and length 50, 154 bytes
        // are enough. Without a length, only the router closing the connection ends the answer.
        if (headersEnd >= 0 && length >= 0 && answer.size() - headersEnd - 4 >= length)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        // At least 1 ms, since a negative timeout would wait without end; the deadline check above
        // is what gives up.
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    // In "HTTP/1.1 200 OK" the spaces stand at 8 and 12 with the code between them. A status line
    // that lacks the second space is refused.
    if (headersEnd < 0 || !answer.startsWith("HTTP/1.") || answer.size() < 13 ||
        answer.at(8) != ' ' || answer.at(12) != ' ')
        return {};
    bool ok = false;
    const int status = answer.mid(9, 3).toInt(&ok);
    if (!ok || status < 100)
        return {};
    QByteArray body = answer.mid(headersEnd + 4);
    if (length >= 0) {
        if (body.size() < length)
            return {}; // cut off
        body.truncate(length);
    }
    return {status, body};
}
