#include "gui/platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

void MakeWindowTopmost(QWidget& window) {
    if (window.windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    // Changing a window's flags hides it; put it back where it was.
    const bool visible = window.isVisible();
    const QPoint place = window.pos();
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (visible) {
        window.move(place);
        window.show();
    }
}

void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // move() places the frame; before the window is shown it has none, and the
    // frame is the window itself.
    QRect frame = window.frameGeometry();
    frame.moveCenter(free.center());
    window.move(std::max(frame.left(), free.left()), std::max(frame.top(), free.top()));
}
