#pragma once
// The workspace sync commands while no sync client exists: both answer that none is managed.

#include "dispatch/fwd.h"

namespace qv::application {

void register_workspace_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::application
