#pragma once

#include "core/transfer/KeptParts.h"
#include "core/transfer/SendQueue.h"

#include <QDateTime>

#include <QList>
#include <QString>
#include <QtGlobal>

// What a file transfer shows in the transfer window. The window implements it;
// the transfer never touches a widget.
class TransferPanel {
public:
    virtual ~TransferPanel() = default;

    virtual void setStatus(const QString& text) = 0;
    virtual QString status() const = 0;
    // The progress bar: its maximum (the value becomes 0), and its value. Any
    // 64-bit figures; a value beyond the maximum shows as full.
    virtual void setProgressMaximum(qint64 maximum) = 0;
    virtual void setProgressValue(qint64 value) = 0;
    // The frame's caption while a file is received.
    virtual void setFrameCaption(const QString& caption) = 0;
    virtual void setFrameShown(bool shown) = 0;
    virtual void setSendShown(bool shown) = 0;
    // Draws the status line and the progress bar now, if shown.
    virtual void repaintNow() = 0;
    // The queue of files to send, and the line that tells where all of it
    // stands ("File 3 of 20, 12.5 MB of 40.0 MB").
    virtual void showQueue(const QList<SendQueue::Entry>& entries, const QString& progress) {
        Q_UNUSED(entries);
        Q_UNUSED(progress);
    }
    // The kept parts of cut receives, newest first, as of now (UTC), each
    // with a way to discard it (FileTransfer::discardKept); none hides the list.
    virtual void showKeptParts(const QList<KeptParts::Part>& parts, const QDateTime& now) {
        Q_UNUSED(parts);
        Q_UNUSED(now);
    }
};

// Brings the transfer window into being (hidden, loaded) when it does not exist.
class TransferPanels {
public:
    virtual ~TransferPanels() = default;
    virtual TransferPanel& touch() = 0;
};
