#include "gui/transfer/TransferHolder.h"

TransferHolder::TransferHolder(TransferWindowContext context, QObject* parent)
    : QObject(parent), WindowHolder([this] { return new frmFileTransfer(m_context); }),
      m_context(std::move(context)) {}

TransferHolder::~TransferHolder() {
    // While the context it was made with is still here.
    destroy();
}

frmFileTransfer& TransferHolder::offer(const QString& path) {
    frmFileTransfer& window = show();
    window.setFileToSend(path);
    return window;
}
