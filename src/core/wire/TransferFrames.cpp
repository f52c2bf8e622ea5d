/*
 * Packs and unpacks the payloads that carry a transfer's offset, big-endian, with or without a
 * digest after it. Each writer has a reader that takes only the exact length.
 */
#include "core/wire/TransferFrames.h"

#include <QtEndian>

namespace TransferFrames {

QByteArray resumeFrom(qint64 offset, QByteArrayView digest) {
    QByteArray payload(Frames::OffsetBytes, Qt::Uninitialized);
    qToBigEndian(quint64(offset), payload.data());
    payload.append(digest);
    return payload;
}

bool readResumeFrom(QByteArrayView payload, qint64* offset, QByteArray* digest) {
    // Checked before the outputs are written: on false, offset and digest keep what they held.
    if (payload.size() != Frames::OffsetBytes + Frames::DigestBytes)
        return false;
    *offset = qint64(qFromBigEndian<quint64>(payload.data()));
    *digest = payload.sliced(Frames::OffsetBytes).toByteArray();
    return true;
}

QByteArray starting(qint64 offset) {
    QByteArray payload(Frames::OffsetBytes, Qt::Uninitialized);
    qToBigEndian(quint64(offset), payload.data());
    return payload;
}

bool readStarting(QByteArrayView payload, qint64* offset) {
    if (payload.size() != Frames::OffsetBytes)
        return false;
    *offset = qint64(qFromBigEndian<quint64>(payload.data()));
    return true;
}

} // namespace TransferFrames
