// The tree a timed-out command started, Windows form: taskkill ends the child and every
// process it started, forcibly, while the child still runs; then the group kill ends the
// child's job, so what taskkill could not end (a program that is not there, a system whose
// taskkill has no /T, a process whose parent has gone) does not outlive the command either.

#include "proc/descendants.h"

#include "core/process.h"
#include "exec/path_policy_win32.h"

namespace tools::proc {

SubreaperScope::SubreaperScope() = default;
SubreaperScope::~SubreaperScope() = default;

void before_group_kill(pid_t child)
{
    auto argv = exec::windows::taskkill_argv(static_cast<uint32_t>(child));
    qv::proc::SpawnOptions o;
    o.program = argv[0];
    o.args.assign(argv.begin() + 1, argv.end());
    o.stdin_mode = qv::proc::Stdio::Inherit;
    o.stdout_mode = qv::proc::Stdio::Null;
    o.stderr_mode = qv::proc::Stdio::Null;
    o.new_process_group = false;
    // Its start failing and its exit status are of no matter: the job is ended after it.
    if (auto killer = qv::proc::spawn(std::move(o)))
        (void)(*killer)->wait();
}

void after_group_kill(pid_t) {}

} // namespace tools::proc
