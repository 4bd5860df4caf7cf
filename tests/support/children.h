#pragma once
// The test program's own child processes and threads, as /proc shows them.

#include <optional>
#include <set>
#include <string>

namespace qv::testing {

// The whole text of a /proc file; nothing once its process or thread has gone (a read then
// fails with ESRCH, which a file stream would throw).
std::optional<std::string> proc_text(const std::string& path);

// Children of this process that have ended and were never reaped.
int zombie_children();

// The names of this process's threads.
std::multiset<std::string> thread_names();

} // namespace qv::testing
