#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>

// Tells a screen reader a line without moving the keyboard focus: each line
// becomes a notification inside a status bar of the window, shown as it is
// made. A screen reader speaks a notification when it appears, whichever
// control has the focus (Orca reads it as its text alone, since it lies in a
// status bar). The notices take no room and draw nothing; the last few are
// kept, so that a reader that asks for a line's text a moment later still
// finds it, and older ones are removed.
class ScreenReaderNotices final : public QWidget {
    Q_OBJECT
public:
    // How many notices stay after they were shown.
    static constexpr int Kept = 32;

    explicit ScreenReaderNotices(QWidget& window);

    // Shows text as a new notice; an empty text is not told.
    void tell(const QString& text);
    // The notices kept now, oldest first (for the tests).
    QList<QWidget*> shown() const;

    // The line as a screen reader should say it: the transcript's leading
    // line break and "*** " mark of a status line left out.
    static QString spokenLine(const QString& line);

private:
    std::deque<QPointer<QWidget>> m_kept; // oldest first
};

// One line told: a notification to assistive technology.
class ScreenReaderNotice final : public QWidget {
    Q_OBJECT
public:
    ScreenReaderNotice(const QString& text, QWidget& bar);
};
