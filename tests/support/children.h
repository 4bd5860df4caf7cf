#pragma once
// The test program's own child processes and threads, as /proc shows them.

#include <string_view>

namespace qv::testing {

// Children of this process that have ended and were never reaped.
int zombie_children();

// Whether a thread of this process has this name (as the system keeps it, 15 bytes at most).
bool has_thread_named(std::string_view name);

} // namespace qv::testing
