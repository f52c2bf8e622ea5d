/*
 * Prepares a peer's text for a line of our own. oneLine replaces what must not be shown as it is,
 * and isolatedLine puts isolates around that result when needsIsolate asks for them. The order
 * matters: oneLine has already turned the peer's own direction controls into HiddenMark, so none
 * of them can close the isolate early.
 */
#include "core/wire/PeerText.h"

#include "core/wire/NameKey.h"

namespace PeerText {

bool isBidiControl(QChar ch) {
    const char16_t c = ch.unicode();
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

bool isLineBreak(QChar ch) {
    const char16_t c = ch.unicode();
    return c == u'\r' || c == u'\n' || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool needsIsolate(QStringView text) {
    for (const QChar ch : text) {
        switch (ch.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirLRE:
        case QChar::DirLRO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            return true;
        default:
            // U+200E has the ordinary left-to-right class, which no case above names, so it is
            // caught here.
            if (isBidiControl(ch))
                return true;
        }
    }
    return false;
}

QString oneLine(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (NameKey::hiddenAt(text, i)) {
            out.append(QChar(HiddenMark));
            // A hidden character may take two units; skipping the second gives one mark per
            // character and leaves no lone low surrogate in out.
            if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
        } else if (isLineBreak(ch)) {
            out.append(QChar(LineBreakMark));
            if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else if (ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1) {
            out.append(QChar(QChar::ReplacementCharacter));
        } else {
            out.append(ch);
        }
    }
    return out;
}

QString isolatedLine(QStringView text) {
    const QString line = oneLine(text);
    if (!needsIsolate(line))
        return line;
    return QChar(FirstStrongIsolate) + line + QChar(PopDirectionalIsolate);
}

} // namespace PeerText
