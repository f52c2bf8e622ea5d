/*
 * Masks, measures and drags windows through Qt; a drag's press decides whether later moves do
 * anything, and release ends that.
 */
#include "gui/platform/WindowShape.h"

#include <QMouseEvent>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

void SetWindowRgn(QWidget& window, const QList<QRect>& rows) {
    QRegion region;
    for (const QRect& row : rows)
        region += row;
    window.setMask(region);
}

double logicalDpiOf(const QWidget& window) {
    if (const QScreen* screen = window.screen())
        return screen->logicalDotsPerInch();
    return 96.0;
}

bool WindowDrag::press(QWidget& window, const QMouseEvent& event) {
    // Following left on by an earlier press must not run beside the system's own move.
    m_following = false;
    if (QWindow* handle = window.windowHandle(); handle && handle->startSystemMove())
        return true;
    // No move offered by the window system: follow the mouse ourselves.
    m_following = true;
    // With the mouse at (130, 90) and the frame at (100, 80) this is (30, 10), which move()
    // subtracts again.
    m_grab = event.globalPosition().toPoint() - window.frameGeometry().topLeft();
    return true;
}

void WindowDrag::move(QWidget& window, const QMouseEvent& event) {
    if (m_following)
        window.move(event.globalPosition().toPoint() - m_grab);
}

void WindowDrag::release() {
    m_following = false;
}
