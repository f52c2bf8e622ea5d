#include "router/RouterDescription.h"

#include <QDeadlineTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

QByteArray fetchRouterDescription(const QUrl& url, qsizetype maxBytes, int waitMs) {
    if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
        return {};
    const QDeadlineTimer deadline(waitMs);
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return {};
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    socket.write("GET " + (path.isEmpty() ? QByteArray("/") : path) +
                 (url.hasQuery() ? "?" + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray()) +
                 " HTTP/1.0\r\nHost: " + url.host(QUrl::FullyEncoded).toLatin1() + ':' +
                 QByteArray::number(url.port(80)) + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    qsizetype headersEnd = -1;
    qsizetype length = -1; // the body's, when the headers say it
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        answer += socket.read(maxBytes + 1 - answer.size());
        if (answer.size() > maxBytes || deadline.hasExpired())
            return {};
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
        if (headersEnd >= 0 && length >= 0 && answer.size() - headersEnd - 4 >= length)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (headersEnd < 0 || !answer.startsWith("HTTP/1.") || answer.mid(8, 5) != " 200 ")
        return {};
    QByteArray body = answer.mid(headersEnd + 4);
    if (length >= 0) {
        if (body.size() < length)
            return {}; // cut off
        body.truncate(length);
    }
    return body;
}
