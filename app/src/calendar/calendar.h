#pragma once
// The calendar page's commands over the calendar client.

#include "dispatch/fwd.h"

namespace qv::calendar {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::calendar
