#pragma once
// The test program's own child processes and threads, as /proc shows them.

#include <set>
#include <string>

namespace qv::testing {

// Children of this process that have ended and were never reaped.
int zombie_children();

// The names of this process's threads.
std::multiset<std::string> thread_names();

} // namespace qv::testing
