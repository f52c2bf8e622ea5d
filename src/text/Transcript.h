#pragma once

#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QtGlobal>

#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

class QTextBlock;
class QTextDocument;
class QTextDocumentFragment;

// Writes the conversation into the transcript's document. Every entry starts
// with a line break and is appended at the end; the cost of one entry depends
// on its own length only, never on how long the transcript already is.
//
// The peer's text is shown as it came, and it cannot pass for ours:
// - it is plain text, never markup;
// - every paragraph of a chat line after the first starts at the message's
//   indent, so that none looks like a nickname header or a status line;
// - a nickname stays on one line (PeerText::oneLine);
// - each paragraph of peer text is a bidirectional isolate of its own, so that
//   direction controls in it cannot reorder what follows.
// For the work of laying it out to stay bounded, a paragraph longer than
// MaxBlockChars is laid out in several blocks, and the line breaks of one
// message beyond MaxParagraphs are shown as a mark. Such display-only changes
// are marked in the document; plainText() and restore() undo them, so that
// Copy and Save As give the text as it came.
//
// The transcript keeps its last maxLines() lines (blocks of the document):
// past them, the oldest leave it, exactly as many as are over, and the first
// line says so. They leave in an edit of their own, so that what stays only
// moves up and is never laid out again. Under Qt's own document layout that
// move is a pass over all that stays, whatever the number leaving (the
// window's view moves an origin instead), so they leave together: once the
// writes pause for the trim delay, or at the next turn once a hundredth of the
// limit more has come.
class Transcript {
public:
    // follow: called after every write, for the view to keep the end in sight.
    explicit Transcript(QTextDocument& document, std::function<void()> follow = {});

    // Hanging indent of a chat line's paragraphs, in twips (1/1440 inch).
    static constexpr int HangingIndentTwips = 1400;
    static constexpr qsizetype MaxBlockChars = 4096;
    static constexpr int MaxParagraphs = 2000;
    static constexpr int DefaultMaxLines = 100000;
    // The pause in the writes after which the lines over the limit leave.
    static constexpr int DefaultTrimDelayMs = 1000;

    // A chat line whose message is plain text: it takes the header's format and
    // is never read as markup. Line breaks (CR LF, LF, CR or U+2029) start paragraphs.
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
    // Writes between these two (they nest) are one edit of the document, laid
    // out once at the end.
    void beginWrites();
    void endWrites();

    int maxLines() const { return m_maxLines; }
    void setMaxLines(int lines);
    // The pause in the writes after which the lines over the limit leave (0:
    // at the next turn).
    void setTrimDelay(int ms) { m_trimDelay = std::max(ms, 0); }
    // The first line once older lines have left.
    static QString removedNotice(int maxLines);
    // The transcript's own character formats: the chat lines' header (blue bold
    // Arial, which the peer's text takes too) and a status line's (Courier New
    // in the line's colour, 0x00BBGGRR).
    static QTextCharFormat headerFormat();
    static QTextCharFormat statusFormat(quint32 color);

    // The document's text as it came, from position from to position to: the
    // display-only marks undone, paragraphs ended by '\n'.
    static QString plainText(const QTextDocument& document, int from = 0, int to = -1);
    // Whether a block goes on with the paragraph of the block before it (a long
    // paragraph laid out in several blocks).
    static bool continuesParagraph(const QTextBlock& block);
    // The paragraph that starts at block, as it came, and the block after it.
    static QString paragraphAt(const QTextBlock& block, QTextBlock* next = nullptr);
    // Undoes the display-only marks in the document itself (for a copy of the
    // transcript that is saved or put on the clipboard).
    static void restore(QTextDocument& document);

private:
    // How far the current paragraph of a chat line has come.
    struct WriteState {
        int paragraphs = 1;         // paragraphs of this message so far
        qsizetype blockChars = 0;   // characters in the current block
        bool afterCarriage = false; // the last character written was a CR
    };
    // Where one write of the open chat line began: what it wrote can be written again.
    struct Checkpoint {
        qsizetype textIndex = 0;
        int position = 0;
        WriteState state;
    };

    int beginChatLine(const QString& strNick);
    void writePeerText(QStringView text, WriteState& state);
    void closeChatLine();
    void indentChatLine(int firstBlock);
    // One write is one edit of the document: laid out once, whatever number
    // of insertions it takes. Once the last one open ends, the lines over
    // the limit are due to leave.
    class OneEdit {
    public:
        explicit OneEdit(Transcript& transcript);
        ~OneEdit();
        OneEdit(const OneEdit&) = delete;
        OneEdit& operator=(const OneEdit&) = delete;

    private:
        Transcript& m_transcript;
        QTextCursor m_cursor;
    };

    void written();
    void scheduleTrim();
    void trimNow();
    void trim();
    int endPosition() const;

    QTextDocument& m_doc;
    std::function<void()> m_follow;
    int m_writesOpen = 0;
    int m_editsOpen = 0; // OneEdit
    QTimer m_trimTimer;
    int m_trimDelay = DefaultTrimDelayMs;
    std::optional<QTextCursor> m_writes; // holds the edit open
    int m_maxLines = DefaultMaxLines;
    QTextCharFormat m_header;
    QTextBlockFormat m_firstParagraph;
    QTextBlockFormat m_laterParagraph;
    QTextBlockFormat m_statusParagraph;

    // The last plain chat line, while nothing else has been written after it.
    bool m_open = false;
    QString m_openNick;
    QString m_openText; // its text as given
    WriteState m_openState;
    std::vector<Checkpoint> m_checkpoints;
};
