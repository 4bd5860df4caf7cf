#pragma once
// The test program's own child processes, as /proc shows them.

namespace qv::testing {

// Children of this process that have ended and were never reaped.
int zombie_children();

} // namespace qv::testing
