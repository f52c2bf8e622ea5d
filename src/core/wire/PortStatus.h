#pragma once

#include "core/platform/PortMapper.h"
#include "core/wire/StatusEvent.h"

// What the router said to opening the listening port, as the transcript's
// status line carries it, and back.
namespace PortStatus {

StatusEvent event(const PortMapping& mapping);
// Whether the event tells what the router said.
bool isPortStatus(const StatusEvent& event);
// The mapping the event was made from (its protocol aside); a NoRouter
// mapping for an event of another kind.
PortMapping mapping(const StatusEvent& event);

} // namespace PortStatus
