#pragma once

#include <QString>
#include <QTextCursor>
#include <QtGlobal>

class QTextEdit;
class QTextDocumentFragment;

// Writes the conversation into the transcript view. Every entry starts with a
// line break and is appended at the end through a cursor; the caret stays at
// the end and the view follows it. The cost of one entry does not depend on how
// long the transcript already is.
class Transcript {
public:
    explicit Transcript(QTextEdit& view);

    // Hanging indent of a chat line's paragraphs, in twips (1/1440 inch).
    static constexpr int HangingIndentTwips = 1400;

    // A chat line whose message is plain text: it takes the header's format and
    // is never read as markup. Line breaks (CR LF, LF or CR) start paragraphs.
    void AddChat(const QString& strNick, const QString& plainText);
    // A chat line whose message is rich text and keeps its own formatting.
    void AddChat(const QString& strNick, const QTextDocumentFragment& richText);
    // The last plain chat line goes on: its first keep characters stay (as
    // given to AddChat and earlier continuations), added follows them, in the
    // same paragraph and format. Where anything else was written since, or the
    // nickname differs, added becomes a chat line of its own.
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added);
    // A status line: the text as given (callers put CR LF in front), in the
    // given 0x00BBGGRR colour, "Courier New" 10 pt, not bold, italic or underlined.
    void AddSysMessage(const QString& strText, quint32 lngColor);
    // Empties the transcript, formatting included.
    void Clear();
    // Background colour of the whole view, 0x00BBGGRR.
    void setBackColor(quint32 ref);

private:
    int beginChatLine(const QString& strNick);
    void closeChatLine() { m_open = false; }
    void endChatLine(int firstBlock);
    void followEnd();

    QTextEdit& m_view;
    // The last plain chat line, while nothing else has been written after it.
    bool m_open = false;
    QString m_openNick;
    QString m_openText;            // its text as given
    int m_openTextStart = 0;       // where its text begins in the document
    qsizetype m_openDocLength = 0; // what its text takes in the document
};
