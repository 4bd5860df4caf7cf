// The end of a child on POSIX: reaping it (only our own children, by pid), waits with and
// without a limit, the group kill, the words for its exit status, and the watcher of children
// nobody holds or reads.

#include "core/process_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <string.h>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qv::proc {
namespace detail {

ExitStatus decode_status(int st)
{
    ExitStatus s;
    if (WIFEXITED(st))
        s.code = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
        s.core_dumped = WCOREDUMP(st);
    }
    return s;
}

State::~State()
{
    close_fd(pidfd);
    close_fd(wake);
}

Result<std::optional<ExitStatus>> State::reap_locked()
{
    if (status)
        return status;
    if (group && end_group_with_leader) {
        // The leader is still a zombie here, so the group id is still ours.
        siginfo_t info {};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            ::kill(-pid, SIGKILL);
    }
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = decode_status(st);
            return status;
        }
        if (r == 0)
            return std::optional<ExitStatus> {};
        if (errno == EINTR)
            continue;
        return os_fail(errno, "wait");
    }
}

Result<std::optional<ExitStatus>> State::reap()
{
    std::lock_guard lock(mutex);
    return reap_locked();
}

Result<ExitStatus> State::wait_blocking()
{
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (status)
                return *status;
        }
        siginfo_t info {};
        int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        if (r != 0 && errno == EINTR)
            continue;
        std::lock_guard lock(mutex);
        if (status)
            return *status;
        if (r != 0)
            return os_fail(errno, "wait");
        auto s = TRY(reap_locked());
        if (s)
            return *s;
    }
}

Result<std::optional<ExitStatus>> State::wait_until(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        auto s = TRY(reap());
        if (s)
            return s;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::optional<ExitStatus> {};
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (pidfd >= 0) {
            pollfd p { pidfd, POLLIN, 0 };
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
        }
    }
}

Result<void> State::kill(int sig)
{
    std::lock_guard lock(mutex);
    // Once reaped, the pid may belong to someone else.
    if (status)
        return {};
    if (::kill(group ? -pid : pid, sig) != 0 && errno != ESRCH)
        return os_fail(errno, "kill");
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

void State::stop_reading()
{
    abandon = true;
    if (wake >= 0) {
        uint64_t one = 1;
        ssize_t ignored = ::write(wake, &one, sizeof one);
        (void)ignored;
    }
}

} // namespace detail

namespace {

using namespace detail;

// What watches a child once nobody holds it: the end of children that have no pipes (detached
// workers, say), reported from one thread that waits on all their pidfds instead of a thread per
// child, and the readers of handles that went while their child ran, which read on until it
// ends. The thread ends a moment after the last of its children, so an idle program keeps no
// thread for it. At exit both are stopped, and children still running then are not waited for.
class Reaper {
public:
    static constexpr int LINGER_MS = 250;

    ~Reaper()
    {
        m_task.stop();
        close_fd(m_epoll);
        close_fd(m_wake);
    }

    // Ended ones are joined as others come; the rest stop with the watcher.
    void adopt(BackgroundTask reader) { m_readers.adopt(std::move(reader)); }

    // False when the child cannot be watched here (no pidfd, or the system gave no epoll or
    // thread): it then needs a reader of its own.
    bool watch(const std::shared_ptr<State>& state)
    {
        std::lock_guard lock(m_mutex);
        if (state->pidfd < 0 || !ready_locked())
            return false;
        epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.fd = state->pidfd;
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, state->pidfd, &ev) != 0)
            return false;
        m_watched.emplace(state->pidfd, state);
        if (m_running)
            return true;
        // The last body saw nothing to watch and is on its way out.
        auto task = BackgroundTask::start("qv-proc-reaper", [this](const StopToken& stop) { run(stop); });
        if (!task) {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, state->pidfd, nullptr);
            m_watched.erase(state->pidfd);
            return false;
        }
        m_task = std::move(*task);
        m_running = true;
        return true;
    }

private:
    bool ready_locked()
    {
        if (m_epoll >= 0)
            return true;
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev {};
        ev.events = EPOLLIN;
        ev.data.fd = wake;
        if (ep < 0 || wake < 0 || ::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev) != 0) {
            close_fd(ep);
            close_fd(wake);
            return false;
        }
        m_epoll = ep;
        m_wake = wake;
        return true;
    }

    void run(const StopToken& stop)
    {
        stop.on_stop([this] {
            uint64_t one = 1;
            ssize_t ignored = ::write(m_wake, &one, sizeof one);
            (void)ignored;
        });
        std::vector<std::shared_ptr<State>> ended;
        for (;;) {
            epoll_event events[64];
            int n = ::epoll_wait(m_epoll, events, 64, LINGER_MS);
            if (stop.stop_requested())
                break;
            if (n < 0 && errno != EINTR)
                break;
            {
                std::lock_guard lock(m_mutex);
                for (int i = 0; i < n; ++i) {
                    int fd = events[i].data.fd;
                    if (fd == m_wake) {
                        uint64_t count;
                        ssize_t ignored = ::read(m_wake, &count, sizeof count);
                        (void)ignored;
                        continue;
                    }
                    auto it = m_watched.find(fd);
                    if (it == m_watched.end())
                        continue;
                    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                    ended.push_back(std::move(it->second));
                    m_watched.erase(it);
                }
                if (n == 0 && m_watched.empty()) {
                    m_running = false;
                    return;
                }
            }
            for (auto& state : ended)
                state->finish(true);
            ended.clear();
        }
        std::lock_guard lock(m_mutex);
        m_running = false;
    }

    std::mutex m_mutex;
    int m_epoll = -1;
    int m_wake = -1;
    std::unordered_map<int, std::shared_ptr<State>> m_watched;
    bool m_running = false;
    BackgroundTask m_task;
    TaskGroup m_readers { "qv-proc-reader" };
};

Reaper& reaper()
{
    static Reaper r;
    return r;
}

} // namespace

bool detail::watch_end(const std::shared_ptr<State>& state) { return reaper().watch(state); }

void detail::adopt_reader(BackgroundTask reader) { reaper().adopt(std::move(reader)); }

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_pid(m_impl->state->pid) {}

Child::~Child() = default;

Result<void> Child::kill_group(int sig) { return m_impl->state->kill(sig); }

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
    if (status.signal) {
        const char* name = ::sigabbrev_np(*status.signal);
        std::string text = name ? fmt::format("signal: {} (SIG{})", *status.signal, name) : fmt::format("signal: {}", *status.signal);
        if (status.core_dumped)
            text += " (core dumped)";
        return text;
    }
    return "unknown wait status";
}

} // namespace qv::proc
