#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// The transcript as a file: HTML that keeps its formatting, or plain text.
namespace TranscriptExport {

enum class Format { Html, PlainText };

// The save dialog's filter.
inline constexpr char Filter[] = "HTML files (*.html *.htm);;Text files (*.txt);;All Files (*)";

// A name ending in ".html" or ".htm" (any case) is saved as HTML, any other as text.
Format formatFor(const QString& path);

// The document's content in that format, UTF-8. Plain text has one line per
// paragraph or line break, with the platform's line ends.
QByteArray render(const QTextDocument& document, Format format);

} // namespace TranscriptExport
