#pragma once

#include "core/platform/PortMapper.h"

#include <QString>

// The transcript's line for what the router said, with what the user can do
// about it. One line, beginning with "*** ".
QString portMappingText(const PortMapping& mapping);
