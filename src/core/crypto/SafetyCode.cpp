/*
 * Turns two public keys into a short decimal code by sorting them, hashing them repeatedly with
 * SHA-512 and printing the first 30 bytes of the digest as digits.
 */
#include "core/crypto/SafetyCode.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

// The length before each key fixes where it ends: without it, "ab" with "c" would hash like "a"
// with "bc".
QByteArray lengthOf(const QByteArray& bytes) {
    char length[4];
    qToBigEndian(quint32(bytes.size()), length);
    return QByteArray(length, sizeof length);
}

} // namespace

QString SafetyCode::compute(const QByteArray& ownKeyDer, const QByteArray& peerKeyDer) {
    if (ownKeyDer.isEmpty() || peerKeyDer.isEmpty())
        return QString();
    const bool ownFirst = ownKeyDer < peerKeyDer;
    const QByteArray& a = ownFirst ? ownKeyDer : peerKeyDer;
    const QByteArray& b = ownFirst ? peerKeyDer : ownKeyDer;

    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(QByteArrayView("KorvelChat-SafetyCode"));
    // The explicit size is needed because the first byte is zero.
    hash.addData(QByteArrayView("\x00\x01", 2));
    hash.addData(lengthOf(a));
    hash.addData(a);
    hash.addData(lengthOf(b));
    hash.addData(b);
    QByteArray h = hash.result();
    for (int i = 0; i < Iterations; ++i) {
        hash.reset();
        hash.addData(h);
        hash.addData(a);
        hash.addData(b);
        h = hash.result();
    }

    QString code;
    for (int group = 0; group < Groups; ++group) {
        quint64 number = 0;
        for (int i = 0; i < 5; ++i)
            number = (number << 8) | quint8(h[group * 5 + i]);
        if (group > 0)
            code += u' ';
        // Padding keeps each group at five digits: 1234500042 leaves 42, shown as "00042".
        code += QStringLiteral("%1").arg(number % 100000, 5, 10, QLatin1Char('0'));
    }
    return code;
}
