#pragma once

#include "gui/settings/frmConfig.h"

#include <QObject>
#include <QPointer>

// Owns the options window: creates it (hidden, loaded) on first touch, and drops
// it when the user discards it, so the next touch loads a fresh one.
class ConfigHolder : public QObject {
    Q_OBJECT
public:
    explicit ConfigHolder(ConfigContext context, QObject* parent = nullptr);
    ~ConfigHolder() override;

    // The window, loaded; created hidden when it does not exist.
    frmConfig& touch();
    // Shows it without blocking (creating it first when needed).
    frmConfig& show();
    // The window when it exists, else nullptr. Does not create it.
    frmConfig* loaded() const { return m_window.data(); }
    // Closes and destroys it without touching the settings file.
    void destroy();

signals:
    void created(frmConfig& window);

private:
    ConfigContext m_context;
    QPointer<frmConfig> m_window;
};
