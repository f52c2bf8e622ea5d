#pragma once

#include "core/transfer/TransferPanel.h"
#include "gui/platform/WindowHolder.h"
#include "gui/transfer/frmFileTransfer.h"

#include <QObject>

// Owns the transfer window: brings it into being (hidden, loaded) on first use
// and forgets it when the user closes it, so the next use loads a fresh one.
class TransferHolder : public QObject, public TransferPanels, public WindowHolder<frmFileTransfer> {
    Q_OBJECT
public:
    explicit TransferHolder(TransferWindowContext context, QObject* parent = nullptr);
    ~TransferHolder() override;

    // TransferPanels
    frmFileTransfer& touch() override { return WindowHolder::touch(); }
    // Shows it with path in its file box, ready to send (a dropped file).
    frmFileTransfer& offer(const QString& path);

private:
    TransferWindowContext m_context;
};
