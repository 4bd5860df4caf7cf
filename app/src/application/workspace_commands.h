#pragma once
// The workspace commands that need no workspace subsystem yet: the file browser's allowed
// roots, and the sync commands answering for a sync client that is not running.

#include "dispatch/fwd.h"

namespace qv::application {

void register_workspace_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::application
