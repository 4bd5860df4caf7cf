#pragma once
#include "core/clock.h"
#include "session.h"

namespace qv::tui {

// Takes over the terminal, loads the modules and runs the key loop until the user quits.
// Ends the process with 2 when the terminal cannot be set up, with 1 after a loop error. The
// session's cloud client runs on `clock`.
void run_tui(const Session& session, qv::Clock& clock);

} // namespace qv::tui
