#pragma once

#include "gui/platform/WindowHolder.h"
#include "gui/settings/frmConfig.h"

#include <QObject>

// Owns the options window: creates it (hidden) on first touch, and drops it
// when the user discards it, so the next touch makes a fresh one.
class ConfigHolder : public QObject, public WindowHolder<frmConfig, &frmConfig::discarded> {
    Q_OBJECT
public:
    explicit ConfigHolder(ConfigContext context, QObject* parent = nullptr);
    ~ConfigHolder() override;

signals:
    void created(frmConfig& window);

private:
    ConfigContext m_context;
};
