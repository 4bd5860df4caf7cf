#pragma once

namespace qv {

// Builds the application on the GTK shell and runs its event loop; returns the exit code once
// the loop has ended.
int run();

} // namespace qv
