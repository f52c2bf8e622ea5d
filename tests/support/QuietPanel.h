#pragma once

#include "core/transfer/TransferPanel.h"

#include <QString>
#include <QStringList>

// A transfer window that draws nothing: it keeps only its status lines, for
// sessions run without windows.
class QuietPanel final : public TransferPanel, public TransferPanels {
public:
    void setStatus(const QString& text) override {
        m_status = text;
        statuses << text;
    }
    QString status() const override { return m_status; }
    void setProgressMaximum(qint64) override {}
    void setProgressValue(qint64) override {}
    void setFrameCaption(const QString&) override {}
    void setFrameShown(bool) override {}
    void setSendShown(bool) override {}
    void repaintNow() override {}
    TransferPanel& touch() override { return *this; }

    // Every status line shown, oldest first.
    QStringList statuses;

private:
    QString m_status;
};
