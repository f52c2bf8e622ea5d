#include "gui/platform/WindowPlacement.h"

#include <QWidget>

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
