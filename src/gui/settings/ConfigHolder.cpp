#include "gui/settings/ConfigHolder.h"

ConfigHolder::ConfigHolder(ConfigContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)) {}

ConfigHolder::~ConfigHolder() {
    destroy();
}

frmConfig& ConfigHolder::touch() {
    if (!m_window) {
        auto* window = new frmConfig(m_context);
        m_window = window;
        connect(window, &frmConfig::discarded, this, [this, window] {
            // Forget it at once, so that the next touch loads a fresh window.
            if (m_window == window)
                m_window = nullptr;
            window->deleteLater();
        });
        emit created(*window);
    }
    return *m_window;
}

frmConfig& ConfigHolder::show() {
    frmConfig& window = touch();
    window.show();
    window.raise();
    window.activateWindow();
    return window;
}

void ConfigHolder::destroy() {
    if (m_window) {
        frmConfig* window = m_window;
        m_window = nullptr;
        delete window;
    }
}
