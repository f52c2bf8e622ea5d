#pragma once

#include "core/wire/Frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// The payloads of the transfer's own frames. A decode is false when the
// payload is not exactly as long as its fields; an offset beyond what a
// qint64 holds reads as negative (and is refused as such).
namespace TransferFrames {
QByteArray resumeFrom(qint64 offset, QByteArrayView digest);
bool readResumeFrom(QByteArrayView payload, qint64* offset, QByteArray* digest);
QByteArray starting(qint64 offset);
bool readStarting(QByteArrayView payload, qint64* offset);
} // namespace TransferFrames
