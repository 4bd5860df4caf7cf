/*
 * Maps a command and its limits onto the core process layer's spawn and capture options, runs the
 * capture, and folds the answer into one of the three outcomes. The kill hooks lead to the
 * descendant code, which relies on this process being a subreaper from before the spawn until the
 * capture returns.
 */
#include "proc/deadline.h"

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"
#include "proc/descendants.h"

extern char** environ;

namespace tools::proc {
namespace {

std::vector<std::string> own_environment()
{
    // Copies the entries up to the null pointer that ends `environ`.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

// The stream's note goes after text its cap cut.
std::string stdout_text(std::string text, bool truncated, uint64_t cap)
{
    if (truncated)
        text += fmt::format("\n\n[output truncated at {} bytes; command produced more]", cap);
    return text;
}

std::string stderr_text(std::string text, bool truncated, uint64_t cap)
{
    if (truncated)
        text += fmt::format("\n\n[stderr truncated at {} bytes]", cap);
    return text;
}

} // namespace

RunOutcome run_with_deadline(const Command& command, const RunLimits& limits, std::chrono::milliseconds grace)
{
    qv::proc::SpawnOptions spawn;
    spawn.program = command.program;
    spawn.args = command.args;
    // An absent list means our environment; a present but empty list is passed on as it is, with
    // no entries.
    spawn.env = command.env ? *command.env : own_environment();
    spawn.cwd_fd = command.cwd_fd;
    spawn.cwd = command.cwd;
    // The command reads what the tool was given on its standard input, as a shell would.
    spawn.stdin_mode = qv::proc::Stdio::Inherit;
    spawn.stdout_cap = static_cast<size_t>(limits.stdout_cap);
    spawn.stderr_cap = static_cast<size_t>(limits.stderr_cap);
    spawn.before_exec = command.before_exec;

    qv::proc::CaptureOptions capture;
    capture.timeout = std::chrono::milliseconds(limits.timeout_ms);
    capture.exit_grace = grace;
    capture.kill_grace = grace;
    capture.grace_within_timeout = false;
    capture.before_kill = [](qv::proc::Pid child) { before_group_kill(child); };
    capture.on_timeout = [](qv::proc::Pid child) { after_group_kill(child); };

    // Has to exist before the child starts: a daemon whose parent has died is then handed to this
    // process, where the hook after the kill can still find it as a descendant.
    SubreaperScope reaper;
    auto run = qv::proc::run_capture(std::move(spawn), std::move(capture));
    if (!run) {
        const auto& e = run.error();
        // A system error number gives the more exact text, so the layer's own message serves only
        // when that number is zero.
        std::string why = e.os_error ? qv::text::os_error(e.os_error) : e.message;
        return Failed { (e.code == "spawn" ? "failed to spawn command: " : "failed to wait on command: ") + why };
    }
    auto out = stdout_text(std::move(run->stdout_text), run->stdout_truncated, limits.stdout_cap);
    auto err = stderr_text(std::move(run->stderr_text), run->stderr_truncated, limits.stderr_cap);
    // Tested before the exit status, so a child killed at the deadline is reported as timed out
    // and not as ended by a signal.
    if (run->timed_out)
        return TimedOut { static_cast<uint64_t>(run->elapsed.count()), std::move(out), std::move(err) };
    return Exited { run->status.code, std::move(out), std::move(err) };
}

} // namespace tools::proc
