#pragma once

#include <QList>
#include <QRect>

class QMouseEvent;
class QWidget;

// Cuts a window to the given rows of pixels: it shows and takes the mouse only
// inside them. The window keeps the shape until it is given another.
void SetWindowRgn(QWidget& window, const QList<QRect>& rows);

// The logical dots per inch of the screen the window is on (96 when unknown).
double logicalDpiOf(const QWidget& window);

// Moves a frameless window with the mouse, as a press on a title bar would: the
// window system's own move when it offers one, otherwise by following the mouse
// until the button is released. Feed it the window's mouse events.
class WindowDrag {
public:
    // Starts a move for a press at the event's place; returns whether it did.
    bool press(QWidget& window, const QMouseEvent& event);
    void move(QWidget& window, const QMouseEvent& event);
    void release();
    bool following() const { return m_following; }

private:
    bool m_following = false;
    QPoint m_grab; // where the window was grabbed, relative to its top-left corner
};
