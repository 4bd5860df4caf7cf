#pragma once
// Stops what start-up left running when the application ends.

#include "shell/shell.h"

namespace qv {
struct AppState;
}

namespace qv::application {

struct Services;

// Acts on both exit events (the first pass empties the fields, the second finds them empty):
// kills the launcher, then stops the pairing heartbeat and the pairing server.
void exit_handler(AppState& state, Services& services, shell::RunEvent event);

} // namespace qv::application
