#pragma once

#include <QByteArray>
#include <QString>

// Text on the wire and in our files: we write UTF-8. What we read is UTF-8 when
// it is valid UTF-8, otherwise Windows-1252, so a peer or a file on an 8-bit
// code page still reads right.
namespace TextCodec {
QByteArray encode(const QString& text);
QString decode(const QByteArray& bytes);
bool isValidUtf8(const QByteArray& bytes);
QString decodeWindows1252(const QByteArray& bytes);
} // namespace TextCodec
