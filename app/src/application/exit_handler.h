#pragma once
// Stops what start-up left running when the application ends.

#include "shell/shell.h"

namespace qv::application {

struct Services;

// Acts on both exit events (the first pass empties the fields, the second finds them empty):
// kills the launcher, then stops the pairing heartbeat, the pairing server and the scheduler.
void exit_handler(shell::Shell& app, Services& services, shell::RunEvent event);

} // namespace qv::application
