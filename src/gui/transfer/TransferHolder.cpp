#include "gui/transfer/TransferHolder.h"

TransferHolder::TransferHolder(TransferWindowContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

TransferHolder::~TransferHolder() {
    destroy();
}

frmFileTransfer& TransferHolder::touch() {
    if (!m_window) {
        auto* window = new frmFileTransfer(m_context);
        m_window = window;
        connect(window, &frmFileTransfer::closed, this, [this, window] {
            // The window deletes itself once closed; the next use makes a fresh one.
            if (m_window == window)
                m_window = nullptr;
        });
    }
    return *m_window;
}

frmFileTransfer& TransferHolder::show() {
    frmFileTransfer& window = touch();
    window.show();
    window.raise();
    window.activateWindow();
    return window;
}

frmFileTransfer& TransferHolder::offer(const QString& path) {
    frmFileTransfer& window = show();
    window.setFileToSend(path);
    return window;
}

void TransferHolder::destroy() {
    if (m_window) {
        frmFileTransfer* window = m_window;
        m_window = nullptr;
        delete window;
    }
}
