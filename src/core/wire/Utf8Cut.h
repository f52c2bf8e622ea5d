#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Where to cut UTF-8 text so that no character is split: at, or moved back
// to the first byte of the character it falls inside (never below from).
// Bytes that are no UTF-8 are cut where asked.
inline qsizetype utf8CutBefore(QByteArrayView bytes, qsizetype at, qsizetype from = 0) {
    if (at >= bytes.size())
        return bytes.size();
    qsizetype cut = at;
    // A character is at most 4 bytes: at most 3 continuation bytes before its end.
    while (cut > from && at - cut < 3 && (quint8(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return (quint8(bytes[cut]) & 0xC0) == 0x80 ? at : cut;
}
