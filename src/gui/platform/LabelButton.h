#pragma once

#include <QLabel>

// A label used as a push button: light grey, single-line border, centred caption.
// While a mouse button is held on it, it is near black with white text; on
// release it turns light grey with dark navy text, and a release over the label
// emits clicked().
class LabelButton : public QLabel {
    Q_OBJECT
public:
    explicit LabelButton(QWidget* parent = nullptr);

    // The colours as 0x00BBGGRR values.
    quint32 backColor() const { return m_back; }
    quint32 foreColor() const { return m_fore; }
    void setColors(quint32 back, quint32 fore);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    quint32 m_back;
    quint32 m_fore;
    bool m_pressed = false;
};
