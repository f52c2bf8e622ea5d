#pragma once

#include <QLabel>

// A label used as a push button: light grey, single-line border, centred caption.
// While a mouse button is held on it, it is near black with white text; on
// release it turns light grey with dark navy text, and a release over the label
// emits clicked().
//
// To the keyboard and to assistive technology it is a button: it is in the tab
// order (it is not focused by a mouse click, so the composer keeps the focus),
// shows a dotted focus mark inside its border while focused, and Space, Enter
// and Return activate it. A screen reader sees the push-button role, the
// caption (or the accessible name, when one is set) as its name and a press
// action.
class LabelButton : public QLabel {
    Q_OBJECT
public:
    explicit LabelButton(QWidget* parent = nullptr);

    // The colours as 0x00BBGGRR values.
    quint32 backColor() const { return m_back; }
    quint32 foreColor() const { return m_fore; }
    void setColors(quint32 back, quint32 fore);

    // Activates the button as a press does, unless it is disabled.
    void click();

    // The name assistive technology reads: the accessible name, else the
    // caption without its access-key marks.
    QString spokenName() const;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    quint32 m_back;
    quint32 m_fore;
    bool m_pressed = false;
};
