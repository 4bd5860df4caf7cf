#pragma once
// The workspace commands: file browser, memory files and attachments.

#include "dispatch/fwd.h"

namespace qv::workspace {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::workspace
