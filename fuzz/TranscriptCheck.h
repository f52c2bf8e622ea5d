#pragma once

#include "text/Transcript.h"

#include <QList>
#include <QString>
#include <QTextDocument>
#include <QtGlobal>

#include <vector>

// The transcript's document as the window would hold it, written by a real
// Transcript from what the conversation hands its view, and checked against
// what was handed over:
// - the document's text as it came is exactly the texts given, in order: no
//   peer text became markup, and nothing was lost;
// - every character carries one of the transcript's own formats (the chat
//   lines' header format, a status line's format): no link, no picture;
// - only a status line or the first paragraph of a chat line, which starts
//   with the nickname, begins at the margin, and there is one such first
//   paragraph per chat line;
// - undoing the display-only marks gives back the same text.
// Each check costs time in proportion to the document, however it was written.
class TranscriptCheck {
public:
    TranscriptCheck();
    TranscriptCheck(const TranscriptCheck&) = delete;
    TranscriptCheck& operator=(const TranscriptCheck&) = delete;

    void AddChat(const QString& strNick, const QString& text);
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added);
    void AddSysMessage(const QString& strText, quint32 lngColor);

    // Aborts through harnessCheck when the document breaks a rule. The last
    // call: it undoes the display-only marks in the document to check that.
    void check();

private:
    enum class Kind { Status, ChatFirst, ChatLater };
    struct Checkpoint {
        qsizetype textIndex = 0; // in m_openText
        qsizetype expected = 0;  // length of m_expected where it begins
    };

    void startChatLine(const QString& strNick, const QString& text);
    // Kinds for the blocks the last write added.
    void blocksWritten(qsizetype before, Kind first, Kind rest);

    QTextDocument m_doc;
    Transcript m_transcript{m_doc};

    QString m_expected;        // the document's text as it came
    std::vector<Kind> m_kinds; // per block
    QStringList m_headerNicks; // per chat line, in order
    QList<quint32> m_colors;   // of the status lines written

    // The last chat line, while nothing else was written after it.
    bool m_open = false;
    QString m_openNick;
    QString m_openText;
    std::vector<Checkpoint> m_checkpoints;
};
