#pragma once

#include <QString>
#include <QtGlobal>

class TransferPanel;
class TransferPanels;

// What the transfers show in the transfer window, both directions in one: the
// window is brought into being when something is shown, and what was shown last
// is kept, so that a fresh window can be shown where a transfer stands.
class TransferDisplay {
public:
    explicit TransferDisplay(TransferPanels& panels) : m_panels(panels) {}

    // The window, brought into being (hidden) when it does not exist.
    TransferPanel& panel();

    void setStatus(const QString& text);
    // The progress bar's maximum; its value becomes 0.
    void setMaximum(qint64 maximum);
    void setValue(qint64 value);
    // The frame's caption while a file is received.
    void setCaption(const QString& caption);
    void repaintNow();

    // Shows on a fresh window the status and the progress last shown, and while
    // a file is received, its caption, the send controls hidden.
    void restoreInto(TransferPanel& fresh, bool receiving) const;

private:
    TransferPanels& m_panels;
    QString m_status;
    qint64 m_maximum = 100;
    qint64 m_value = 0;
    QString m_caption;
};
