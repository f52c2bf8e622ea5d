/*
 * Picks a file format from a path's suffix and renders a transcript as UTF-8 bytes, working on a
 * clone because restoring changes the document.
 */
#include "gui/main/TranscriptExport.h"

#include "text/Transcript.h"

#include <QFileInfo>
#include <QTextDocument>

#include <memory>

namespace TranscriptExport {

Format formatFor(const QString& path) {
    // Only what follows the last dot counts: "chat.html.txt" is plain text, and so is a name
    // without a dot.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0 ||
        suffix.compare(QLatin1String("htm"), Qt::CaseInsensitive) == 0)
        return Format::Html;
    return Format::PlainText;
}

QByteArray render(const QTextDocument& document, Format format) {
    // The text as it came, without what was changed for display only.
    const std::unique_ptr<QTextDocument> copy(document.clone());
    Transcript::restore(*copy);
    if (format == Format::Html)
        return copy->toHtml().toUtf8();
    QString text = Transcript::plainText(*copy);
#ifdef Q_OS_WIN
    text.replace(u'\n', QLatin1String("\r\n"));
#endif
    return text.toUtf8();
}

} // namespace TranscriptExport
