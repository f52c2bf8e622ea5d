#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The host's rule for telling an encrypted client from a plain one by its
// first bytes, and the means to look at them without taking them.
//
// A TLS client opens with a handshake record: 0x16, then the record's major
// version 0x03. Anything else is a plain conversation, and the bytes seen go
// to the plain receiver unchanged: that is why they are only looked at (the
// descriptor is then handed, bytes and all, to QSslSocket or to the plain
// path: Qt cannot give bytes it has read back to a handshake).
class FirstBytes {
public:
    enum class Kind {
        NeedMore, // nothing yet, or a lone 0x16
        Tls,      // 0x16 0x03: a TLS handshake record
        Plain,    // anything else
    };

    // Bytes enough to decide.
    static constexpr qsizetype Needed = 2;

    // The kind of connection that begins with these bytes (those seen so far).
    static Kind classify(QByteArrayView seen);

    // Looks at the bytes waiting on a connected stream socket's descriptor,
    // at most max, without taking them and without waiting. True on success:
    // *bytes holds what is waiting (empty when nothing has come yet), and
    // *ended tells that the peer has closed its side: no byte will come
    // after those waiting (and none at all when *bytes is empty).
    // False, with the system's reason, when the connection failed (reset...).
    static bool peek(qintptr descriptor, qsizetype max, QByteArray* bytes, bool* ended,
                     QString* error = nullptr);
};
