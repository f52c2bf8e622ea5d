#pragma once

#include <QTextEdit>

class QMimeData;

// The transcript's text control. What it puts on the clipboard is the text as
// it came (Transcript::restore), and it follows the end of the conversation once
// per turn of the event loop, however many lines were written in that turn.
class TranscriptView : public QTextEdit {
    Q_OBJECT
public:
    explicit TranscriptView(QWidget* parent = nullptr);

    // The caret goes to the end and the end comes into sight, soon; while the
    // transcript has the focus (the user reads it) both stay where they are.
    void followEnd();
    // Does it now, when it is due.
    void followNow();
    // Background colour of the whole view, 0x00BBGGRR.
    void setBackColor(quint32 ref);

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    bool m_followDue = false;
};
