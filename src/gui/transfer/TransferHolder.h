#pragma once

#include "core/transfer/TransferPanel.h"
#include "gui/transfer/frmFileTransfer.h"

#include <QObject>
#include <QPointer>

// Owns the transfer window: brings it into being (hidden, loaded) on first use
// and forgets it when the user closes it, so the next use loads a fresh one.
class TransferHolder : public QObject, public TransferPanels {
    Q_OBJECT
public:
    explicit TransferHolder(TransferWindowContext context, QObject* parent = nullptr);
    ~TransferHolder() override;

    frmFileTransfer& touch() override;
    // Shows it without blocking, creating it first when needed.
    frmFileTransfer& show();
    // Shows it with path in its file box, ready to send (a dropped file).
    frmFileTransfer& offer(const QString& path);
    frmFileTransfer* loaded() const { return m_window.data(); }
    void destroy();

private:
    TransferWindowContext m_context;
    QPointer<frmFileTransfer> m_window;
};
