#pragma once
#include "session.h"

namespace qv::tui {

// Takes over the terminal, loads the modules and runs the key loop until the user quits.
// Ends the process with 2 when the terminal cannot be set up, with 1 after a loop error.
void run_tui(const Session& session);

} // namespace qv::tui
