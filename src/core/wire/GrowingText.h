#pragma once

#include <QByteArray>
#include <QString>

// The text of a message that may still grow: bytes that came late continue
// it. They are joined to the bytes before them before anything is decoded, so
// a character cut in two is whole again, and a tag's mark cut in two is read
// as one (TagMark). Each addition says how much of the text shown so far
// stays and what follows it; usually all of it stays and the new text is
// appended.
//
// Decoding follows TextCodec: UTF-8 where the whole is valid UTF-8, otherwise
// Windows-1252 for the whole. A UTF-8 character not yet complete at the end is
// shown as Windows-1252 until its remaining bytes come, so that nothing is
// hidden if they never do. The work per addition is that of the added bytes,
// except when the text turns out not to be UTF-8 (once per message).
class GrowingText {
public:
    struct Change {
        qsizetype keep = 0; // characters of the previous text that stay
        QString added;      // what follows them
    };

    // Starts a new text with these bytes; returns it.
    QString start(const QByteArray& bytes);
    // Adds bytes at the end.
    Change append(const QByteArray& bytes);
    // The text as shown now.
    const QString& text() const { return m_shown; }

private:
    QByteArray m_bytes;           // everything so far
    bool m_utf8 = true;           // false once the whole is not UTF-8
    qsizetype m_bytesDecoded = 0; // bytes decoded as whole UTF-8 characters
    QString m_decoded;            // the decoded text, tags still marked
    qsizetype m_charsDecoded = 0; // characters of m_decoded from whole UTF-8 characters
    qsizetype m_settled = 0;      // m_decoded up to here shows the same whatever follows
    qsizetype m_shownSettled = 0; // characters that part takes in m_shown
    QString m_shown;
};
