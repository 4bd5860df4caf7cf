/*
 * Runs the fetch program with the parameters on its standard input and turns the way it ended into
 * a tool result.
 */
#include "local/web_fetch_sidecar.h"

#include <fmt/format.h>

#include "core/process.h"

namespace tools::local {
namespace {

// The largest answer (5 MiB of body with its head and note) fits well within this.
constexpr size_t ANSWER_CAP = 8 << 20;

std::string program_path()
{
    // Without a known path for this executable, the bare program name is handed to the spawn.
    auto exe = qv::proc::current_exe();
    if (!exe)
        return std::string(WEB_FETCH_PROGRAM);
    return (exe->parent_path() / WEB_FETCH_PROGRAM).string();
}

} // namespace

ToolResult web_fetch_in_sidecar(const qv::Json& params)
{
    qv::proc::SpawnOptions spawn;
    spawn.program = program_path();
    spawn.stdout_cap = ANSWER_CAP;
    spawn.stderr_cap = ANSWER_CAP;
    qv::proc::CaptureOptions capture;
    capture.timeout = WEB_FETCH_PROGRAM_TIMEOUT;
    capture.stdin_data = qv::dump_compact(params);
    auto run = qv::proc::run_capture(std::move(spawn), std::move(capture));
    if (!run)
        return qv::failf("qv_web_fetch: could not run {}: {}", WEB_FETCH_PROGRAM, run.error().message);
    // Tested before the status, so a run cut off by the limit is reported as a timeout whatever
    // status it left.
    if (run->timed_out)
        return qv::failf("qv_web_fetch: {} gave no answer within {} s", WEB_FETCH_PROGRAM,
                         WEB_FETCH_PROGRAM_TIMEOUT.count());
    if (run->status.code == 0)
        return std::move(run->stdout_text);
    // Status 1 with an empty error text falls through to the general message, so the model does
    // get a reason.
    if (run->status.code == 1 && !run->stderr_text.empty())
        return qv::fail(std::move(run->stderr_text));
    std::string how = run->status.code ? fmt::format("status {}", *run->status.code)
                                       : fmt::format("signal {}", run->status.signal.value_or(0));
    return qv::failf("qv_web_fetch: {} ended without an answer ({})", WEB_FETCH_PROGRAM, how);
}

} // namespace tools::local
