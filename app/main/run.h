#pragma once

#include <chrono>

namespace qv {

// Builds the application on the GTK shell and runs its event loop; returns the exit code once
// the loop has ended. `started`: when main() began, for the start-up probe a benchmark turns
// on with QV_STARTUP_PROBE=1.
int run(std::chrono::system_clock::time_point started);

} // namespace qv
