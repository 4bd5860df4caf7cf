// The end of a child on Windows: waits on its process handle, the exit code taken as a signed
// 32-bit number (a crash's status is above 2147483647), and the group kill, which ends the
// child's job and so everything it started.

#include "core/process_win32.h"

#include <fmt/format.h>

namespace qv::proc {
namespace detail {

namespace {

// Exit code of the processes a kill ends.
constexpr UINT KILLED_CODE = 1;

ExitStatus exit_status(HANDLE process)
{
    DWORD code = 0;
    ExitStatus s;
    if (::GetExitCodeProcess(process, &code))
        s.code = static_cast<int32_t>(code);
    return s;
}

} // namespace

State::~State()
{
    close_handle(process);
    close_handle(job);
}

Result<std::optional<ExitStatus>> State::reap()
{
    std::lock_guard lock(mutex);
    if (status)
        return status;
    DWORD r = ::WaitForSingleObject(process, 0);
    if (r == WAIT_TIMEOUT)
        return std::optional<ExitStatus> {};
    if (r != WAIT_OBJECT_0)
        return win_fail(::GetLastError(), "wait");
    status = exit_status(process);
    return status;
}

Result<ExitStatus> State::wait_blocking()
{
    if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED)
        return win_fail(::GetLastError(), "wait");
    auto s = TRY(reap());
    return s.value_or(ExitStatus {});
}

Result<std::optional<ExitStatus>> State::wait_until(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    DWORD ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
    if (::WaitForSingleObject(process, ms) == WAIT_FAILED)
        return win_fail(::GetLastError(), "wait");
    return reap();
}

Result<void> State::kill()
{
    std::lock_guard lock(mutex);
    // Once ended, its id may be someone else's; its job still holds what it started.
    if (job) {
        if (!::TerminateJobObject(job, KILLED_CODE))
            return win_fail(::GetLastError(), "kill");
        return {};
    }
    if (status || ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
        return {};
    if (!::TerminateProcess(process, KILLED_CODE) && ::WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return win_fail(::GetLastError(), "kill");
    return {};
}

void State::finish(bool report)
{
    if (!report)
        return;
    auto ended = wait_blocking();
    if (ended && on_exit)
        on_exit(*ended);
}

void State::stop_reading() { abandon = true; }

} // namespace detail

using namespace detail;

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_pid(static_cast<Pid>(m_impl->state->pid)) {}

Child::~Child() = default;

Result<void> Child::kill_group(int) { return m_impl->state->kill(); }

Result<std::optional<ExitStatus>> Child::try_wait() { return m_impl->state->reap(); }

Result<ExitStatus> Child::wait() { return m_impl->state->wait_blocking(); }

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit)
{
    return m_impl->state->wait_until(std::chrono::steady_clock::now() + limit);
}

std::string describe_exit_status(const ExitStatus& status)
{
    if (status.code)
        return fmt::format("exit status: {}", *status.code);
    return "unknown wait status";
}

} // namespace qv::proc
