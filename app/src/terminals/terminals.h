#pragma once
// Terminal sessions and workflow runs: their commands, and their end at program exit.

#include "dispatch/fwd.h"

namespace qv {
struct AppState;
}

namespace qv::terminals {

// Puts the session tables into AppState and adds the terminal and workflow commands.
void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// Kills every session's and run's process group (program exit); the tables stay usable.
void end_all_sessions(AppState& state);

} // namespace qv::terminals
