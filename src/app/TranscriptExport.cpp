/*
 * Picks the export format from a path's file ending and turns the transcript's document into UTF-8
 * bytes for it, HTML or plain text.
 */
#include "app/TranscriptExport.h"

#include <QFileInfo>
#include <QTextDocument>

namespace TranscriptExport {

Format formatFor(const QString& path) {
    // suffix() is what follows the last dot: "log.old.HTM" gives "HTM", hence HTML.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.compare(QLatin1String("html"), Qt::CaseInsensitive) == 0 ||
        suffix.compare(QLatin1String("htm"), Qt::CaseInsensitive) == 0)
        return Format::Html;
    return Format::PlainText;
}

QByteArray render(const QTextDocument& document, Format format) {
    if (format == Format::Html)
        return document.toHtml().toUtf8();
    // toPlainText() turns paragraph ends and line breaks into '\n'.
    QString text = document.toPlainText();
#ifdef Q_OS_WIN
    text.replace(u'\n', QLatin1String("\r\n"));
#endif
    return text.toUtf8();
}

} // namespace TranscriptExport
