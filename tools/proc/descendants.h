#pragma once
// The whole tree a command started, including what left its process group or session (a
// `setsid` daemon). While a `SubreaperScope` lives, orphans of our children are re-parented to
// this process instead of init, so every descendant keeps a parent chain that leads here.

#include <sys/types.h>

namespace tools::proc {

class SubreaperScope {
public:
    SubreaperScope();
    ~SubreaperScope();
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// A time-out's steps around the kill of the child's group: before it, while the child still
// runs, and after it, before the child is reaped. On Linux the second ends every descendant
// (end_descendants); on Windows the first runs taskkill on the child's tree, and the group kill
// that follows ends the child's job, which holds what taskkill did not reach.
void before_group_kill(pid_t child);
void after_group_kill(pid_t child);

// Kills every process whose parent chain leads to this one (meant for a program that runs one
// command at a time), until none is left running, and
// reaps those that became our children, except `keep` (a child whose owner reaps it itself).
void end_descendants(pid_t keep);

} // namespace tools::proc
