/*
 * Each setter stores its value before passing it to the window, which panel() creates if need be,
 * so restoreInto() can bring a fresh window to the same figures.
 */
#include "core/transfer/TransferDisplay.h"

#include "core/transfer/TransferPanel.h"

TransferPanel& TransferDisplay::panel() {
    return m_panels.touch();
}

void TransferDisplay::setStatus(const QString& text) {
    m_status = text;
    panel().setStatus(text);
}

void TransferDisplay::setMaximum(qint64 maximum) {
    m_maximum = maximum;
    m_value = 0;
    panel().setProgressMaximum(maximum);
}

void TransferDisplay::setValue(qint64 value) {
    m_value = value;
    panel().setProgressValue(value);
}

void TransferDisplay::setCaption(const QString& caption) {
    m_caption = caption;
    panel().setFrameCaption(caption);
}

void TransferDisplay::repaintNow() {
    panel().repaintNow();
}

void TransferDisplay::restoreInto(TransferPanel& fresh, bool receiving) const {
    fresh.setStatus(m_status);
    // The maximum goes first because setting it puts the bar's value back to 0, which would wipe a
    // value set before it.
    fresh.setProgressMaximum(m_maximum);
    fresh.setProgressValue(m_value);
    if (receiving) {
        fresh.setFrameCaption(m_caption);
        fresh.setSendShown(false);
    }
}
