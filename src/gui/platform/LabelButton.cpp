#include "gui/platform/LabelButton.h"

#include "gui/platform/AccessibleControls.h"
#include "text/ColorRef.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

LabelButton::LabelButton(QWidget* parent)
    : QLabel(parent), m_back(ColorRefs::LightGrey), m_fore(ColorRefs::SysWindowText) {
    AccessibleControls::install();
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    // Reachable from the keyboard like a button, activated with Space or Enter;
    // a mouse click leaves the focus where it was.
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

void LabelButton::click() {
    if (isEnabled())
        emit clicked();
}

QString LabelButton::spokenName() const {
    if (!accessibleName().isEmpty())
        return accessibleName();
    // "&Send" is read "Send"; "&&" stands for one "&".
    QString caption = text();
    QString name;
    name.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&' && i + 1 < caption.size())
            ++i;
        name += caption[i];
    }
    return name.simplified();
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
        click();
}

void LabelButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & ~Qt::KeypadModifier) {
            QLabel::keyPressEvent(event);
            return;
        }
        event->accept();
        if (!event->isAutoRepeat())
            click();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void LabelButton::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // The focus mark: a dotted line in the caption's colour, two pixels inside
    // the border, so it shows on the grey face and on the pressed black one.
    QPainter painter(this);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const int inset = lineWidth() + 2;
    painter.drawRect(rect().adjusted(inset, inset, -inset - 1, -inset - 1));
}

void LabelButton::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    update();
}

void LabelButton::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}
