#include "gui/settings/ConfigHolder.h"

ConfigHolder::ConfigHolder(ConfigContext context, QObject* parent)
    : QObject(parent), WindowHolder([this] { return new frmConfig(m_context); },
                                    [this](frmConfig& window) { emit created(window); }),
      m_context(std::move(context)) {}

ConfigHolder::~ConfigHolder() {
    // While the context it was made with is still here.
    destroy();
}
