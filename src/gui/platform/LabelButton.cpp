#include "gui/platform/LabelButton.h"

#include "text/ColorRef.h"

#include <QKeyEvent>
#include <QMouseEvent>

LabelButton::LabelButton(QWidget* parent)
    : QLabel(parent), m_back(ColorRefs::LightGrey), m_fore(ColorRefs::SysWindowText) {
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    // Reachable from the keyboard like a button, activated with Space or Enter.
    setFocusPolicy(Qt::TabFocus);
    setColors(m_back, m_fore);
}

void LabelButton::setColors(quint32 back, quint32 fore) {
    m_back = back;
    m_fore = fore;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colorFromRef(back));
    pal.setColor(QPalette::WindowText, colorFromRef(fore));
    setPalette(pal);
}

void LabelButton::mousePressEvent(QMouseEvent* event) {
    // Any mouse button gives the pressed look.
    m_pressed = true;
    setColors(ColorRefs::NearBlack, ColorRefs::White);
    event->accept();
}

void LabelButton::mouseReleaseEvent(QMouseEvent* event) {
    setColors(ColorRefs::LightGrey, ColorRefs::Navy);
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()))
        emit clicked();
}

void LabelButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        emit clicked();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}
