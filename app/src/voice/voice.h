#pragma once
// The voice commands. This platform has no system speech stack: the diagnostics report
// nothing installed and the Windows-only commands say so.

#include "dispatch/fwd.h"

namespace qv::voice {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

} // namespace qv::voice
