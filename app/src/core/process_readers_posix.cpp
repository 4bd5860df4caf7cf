// The readers of a child's pipes on POSIX: the reader thread of a child with pipes or an
// on_exit, the group that keeps it when the handle goes first, the writes to its stdin, and
// run_capture's reading on the calling thread.

#include "core/process_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qv::proc {
namespace {

using namespace detail;

// Reads both pipes until they close, reaps the child, then reports its end.
void reader_main(std::shared_ptr<State> state, int out_fd, int err_fd)
{
    // The sinks live on this thread's stack and refer to `state->calls`, which the `state`
    // parameter keeps alive until the function returns, even when the handle has gone.
    StreamSink out(state->calls, Stream::Stdout);
    StreamSink err(state->calls, Stream::Stderr);
    char buf[65536];
    bool exited = false;
    while (true) {
        if (!exited) {
            // A failed reap counts as an exit too: it stops the watching of the child, while the
            // pipes are still read to their end.
            auto s = state->reap();
            exited = !s || s->has_value();
        }
        // The pipes decide the end of the loop, not the child: after it has exited, buffered
        // output or a process that inherited a pipe can still bring data.
        if (out_fd < 0 && err_fd < 0)
            break;
        if (state->abandon)
            break;
        // Room for the most that one round can add: two pipes, the wake descriptor and the pidfd.
        pollfd fds[4];
        int n = 0;
        // The places in `fds` shift when a pipe has closed, so they are noted afresh each round;
        // -1 keeps drain away from a closed stream.
        int out_i = -1, err_i = -1;
        if (out_fd >= 0) {
            out_i = n;
            fds[n++] = { out_fd, POLLIN, 0 };
        }
        if (err_fd >= 0) {
            err_i = n;
            fds[n++] = { err_fd, POLLIN, 0 };
        }
        // Nothing reads this descriptor here. It only makes poll return, and the check of
        // `abandon` at the top of the next round ends the loop.
        if (state->wake >= 0)
            fds[n++] = { state->wake, POLLIN, 0 };
        int timeout = -1;
        // The pidfd is left out once the child has ended: it would stay readable and turn the loop
        // into a busy one. Without a pidfd, poll wakes every 20 ms so that reap can look again.
        if (!exited) {
            if (state->pidfd >= 0)
                fds[n++] = { state->pidfd, POLLIN, 0 };
            else
                timeout = 20;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (r < 0 && errno != EINTR)
            break;
        // A timeout or an interrupted poll goes back to the top, where the child and `abandon` are
        // looked at again.
        if (r <= 0)
            continue;
        auto drain = [&](int idx, int& fd, StreamSink& sp) {
            // POLLHUP and POLLERR can come without POLLIN. Were they ignored, a closed pipe would
            // make poll return at once for ever and its end would never be read.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            // One read per stream and round, so a child that floods one pipe cannot starve the
            // other. What is left in the pipe makes the next poll return at once.
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                sp.feed(std::string_view(buf, static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // The sink is given 0 for a plain end and the errno for a failed read. EINTR and
                // EAGAIN are neither, and leave the stream open.
                sp.finish(got == 0 ? 0 : errno);
                close_fd(fd);
            }
        };
        drain(out_i, out_fd, out);
        drain(err_i, err_fd, err);
    }
    // Needed for the ways out that leave a pipe open, a stop or a failed poll. A stream that ended
    // in the loop gets a second finish here.
    out.finish();
    err.finish();
    close_fd(out_fd);
    close_fd(err_fd);
    // Told to stop (the program ends): the child's exit is not waited for.
    state->finish(!state->abandon);
}

} // namespace

namespace detail {

// Owns both descriptors from the call on: the thread closes them, or this function does when no
// thread could be started.
Result<BackgroundTask> start_reader(std::shared_ptr<State> state, int out_fd, int err_fd)
{
    // Made before the thread starts, so that the reader's first poll already includes it.
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The closure holds its own reference to the state, so the thread can outlive the handle.
    auto reader = BackgroundTask::start("qv-proc-reader", [state, out_fd, err_fd](const StopToken& stop) {
        stop.on_stop([state] { state->stop_reading(); });
        reader_main(state, out_fd, err_fd);
    });
    if (!reader) {
        ::close(out_fd);
        ::close(err_fd);
    }
    return reader;
}

} // namespace detail

Child::Impl::~Impl()
{
    // Closing stdin first lets a child that reads to the end of its input finish, even though
    // nobody holds its handle any more.
    close_fd(stdin_fd);
    close_fd(stdout_fd);
    close_fd(stderr_fd);
    // The destructor does not wait for the child: an ended reader gets a wait of zero, one still
    // running is moved out and reads on.
    if (!reader.running())
        reader.wait(std::chrono::milliseconds(0));
    else
        adopt_reader(std::move(reader));
}

namespace {

// Writes all of `data` to `fd` with SIGPIPE kept from this process; waits on a full pipe until
// `deadline` (none: for ever).
Result<void> write_all(int fd, std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (fd < 0)
        return fail("standard input is not a pipe or already closed", "io");
    // Keep a closed pipe from raising SIGPIPE in this process: block it for this thread and
    // consume the one our write may cause.
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigpending(&pending);
    // A SIGPIPE that was already pending is not ours. It is remembered so that it is not consumed
    // below and still reaches the process once the mask is restored.
    bool was_pending = sigismember(&pending, SIGPIPE);
    int err = 0;
    // Empty data writes nothing and succeeds. On an error or a timeout a part may already be in
    // the pipe, and the caller is not told how much.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Comes only from a non-blocking descriptor, which a write with a limit leaves behind;
            // a later write without one then waits in poll with -1.
            if (errno == EAGAIN) {
                int wait_ms = -1;
                if (deadline) {
                    // Rounded up, so that 0.3 ms left becomes a wait of 1 ms and not a 0 that
                    // would read as a passed deadline.
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
                    if (left <= 0) {
                        err = EAGAIN;
                        break;
                    }
                    wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
                }
                // The result of poll is not looked at: the next write and the clock tell whether
                // there is room, an error or a timeout.
                pollfd p { fd, POLLOUT, 0 };
                ::poll(&p, 1, wait_ms);
                continue;
            }
            err = errno;
            break;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    // The signal has to be taken while it is still blocked, before the old mask returns. The zero
    // timeout keeps this from waiting if none is pending.
    if (err == EPIPE && !was_pending) {
        timespec zero {};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // `err` was kept aside because the signal calls above may change errno.
    if (err)
        return os_fail(err, "io");
    return {};
}

} // namespace

Result<void> Child::write_stdin(std::string_view data)
{
    return write_all(m_impl->stdin_fd, data, std::nullopt);
}

Result<void> Child::write_stdin(std::string_view data, std::chrono::milliseconds limit)
{
    int fd = m_impl->stdin_fd;
    // Without O_NONBLOCK a write larger than the room in the pipe would block past the deadline.
    // The flag stays set for later writes.
    if (fd >= 0 && !(::fcntl(fd, F_GETFL) & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Even a limit of 0 writes what fits at once; the deadline is only looked at when the pipe is
    // full.
    return write_all(fd, data, std::chrono::steady_clock::now() + limit);
}

void Child::close_stdin() { close_fd(m_impl->stdin_fd); }

namespace {

// run_capture's reading, done on the calling thread.
class CallerReader {
public:
    using Clock = std::chrono::steady_clock;

    // Takes over both descriptors (-1: none) and closes them itself; `state` must outlive the
    // reader.
    CallerReader(State& state, int out_fd, int err_fd)
        : m_state(state), m_fds { out_fd, err_fd }, m_out(state.calls, Stream::Stdout), m_err(state.calls, Stream::Stderr)
    {
    }
    CallerReader(const CallerReader&) = delete;
    CallerReader& operator=(const CallerReader&) = delete;
    ~CallerReader() { finish(); }

    // Reads until the child has ended (and reaps it) or `deadline` has passed: nothing then.
    Result<std::optional<ExitStatus>> until_exit(std::optional<Clock::time_point> deadline)
    {
        for (;;) {
            // Reaping comes before the look at the deadline, so a child that has ended is reported
            // even when the deadline has already passed. Output may still be in the pipes then,
            // which until_closed reads.
            auto s = TRY(m_state.reap());
            if (s)
                return s;
            int left = ms_left(deadline);
            if (left == 0)
                return std::optional<ExitStatus> {};
            poll_once(left, true);
        }
    }

    // Reads until both pipes have closed or `until` has passed.
    void until_closed(Clock::time_point until)
    {
        while (m_fds[0] >= 0 || m_fds[1] >= 0) {
            // A process that inherited a pipe can hold it open long after the child's end, so the
            // wait needs a limit.
            int left = ms_left(until);
            if (left == 0)
                return;
            poll_once(left, false);
        }
    }

    void finish()
    {
        for (int i = 0; i < 2; ++i)
            close_stream(i);
    }

private:
    // -1: no limit.
    static int ms_left(std::optional<Clock::time_point> until)
    {
        if (!until)
            return -1;
        auto now = Clock::now();
        if (now >= *until)
            return 0;
        // Rounded up so that 0 means only "passed", and capped for poll's int. A capped wait
        // merely ends early, and the callers' loops work out the rest again.
        return static_cast<int>(
            std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count(), INT_MAX));
    }

    void poll_once(int timeout, bool watch_exit)
    {
        pollfd fds[3];
        // Maps each poll entry to its pipe, -1 for the pidfd. With stdout closed, fds[0] is stderr
        // and stream[0] is 1, and the pidfd follows with stream[1] = -1.
        int stream[3];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (m_fds[i] >= 0) {
                stream[n] = i;
                fds[n++] = { m_fds[i], POLLIN, 0 };
            }
        // Off in until_closed, which runs on after the child's end: a pidfd that stays readable
        // would end every poll at once.
        if (watch_exit) {
            if (m_state.pidfd >= 0) {
                stream[n] = -1;
                fds[n++] = { m_state.pidfd, POLLIN, 0 };
            } else {
                // Without a pidfd the wait is cut to 20 ms so that until_exit reaps again soon: -1
                // and 500 become 20, while 5 stays 5.
                timeout = timeout < 0 ? 20 : std::min(timeout, 20);
            }
        }
        int r = ::poll(fds, n, timeout);
        if (r <= 0)
            return;
        for (nfds_t k = 0; k < n; ++k)
            if (stream[k] >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                read_once(stream[k]);
    }

    void read_once(int i)
    {
        char buf[65536];
        ssize_t got = ::read(m_fds[i], buf, sizeof buf);
        if (got > 0)
            sink(i).feed(std::string_view(buf, static_cast<size_t>(got)));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            close_stream(i);
    }

    void close_stream(int i)
    {
        // Lets finish run more than once, by call and by destructor: a stream already closed is
        // passed over.
        if (m_fds[i] < 0)
            return;
        sink(i).finish();
        close_fd(m_fds[i]);
    }

    StreamSink& sink(int i) { return i == 0 ? m_out : m_err; }

    State& m_state;
    int m_fds[2];
    StreamSink m_out;
    StreamSink m_err;
};

// Feeds a child's stdin from a thread of its own, non-blocking so that it can be stopped.
class StdinFeeder {
public:
    // Takes over `fd`. The thread uses `this` and `kill_on_error`, so the feeder must stay in
    // place and the state must live until the thread has ended.
    StdinFeeder(int fd, std::string data, State* kill_on_error = nullptr)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto task = BackgroundTask::start("qv-proc-stdin", [fd, data = std::move(data), kill_on_error, this](const StopToken& stop) {
            sigset_t pipe_set, old;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
            std::string_view rest(data);
            // A stop leaves the rest unwritten and is not an error: m_error stays 0.
            while (!rest.empty() && !stop.stop_requested()) {
                ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n > 0) {
                    rest.remove_prefix(static_cast<size_t>(n));
                } else if (n < 0 && errno == EAGAIN) {
                    pollfd p { fd, POLLOUT, 0 };
                    ::poll(&p, 1, 50);
                } else if (n < 0 && errno != EINTR) {
                    // Stored before the kill. The child may be waiting for input that can no
                    // longer arrive, so with `kill_on_error` it is ended at once.
                    m_error = errno;
                    if (kill_on_error)
                        (void)kill_on_error->kill(SIGKILL);
                    break;
                }
            }
            ::close(fd);
            // This thread ends here, so a SIGPIPE left pending on it goes nowhere.
        });
        if (task) {
            m_task = std::move(*task);
        } else {
            // No thread, so nothing was fed: the error tells the caller, and the closed pipe gives
            // the child the end of its input.
            m_error = EAGAIN;
            ::close(fd);
        }
    }
    StdinFeeder(const StdinFeeder&) = delete;
    StdinFeeder& operator=(const StdinFeeder&) = delete;
    ~StdinFeeder() { stop(); }
    // After stop(): the errno of the write that failed, or 0.
    int error() const { return m_error; }

    // The writer stops within one 50 ms poll.
    void stop() { m_task.stop(std::chrono::seconds(5)); }

private:
    // Declared before the task, so it exists before the thread starts and is destroyed after the
    // task.
    std::atomic<int> m_error { 0 };
    BackgroundTask m_task;
};

} // namespace

namespace detail {

struct CaptureRun::Impl {
    // Destroyed in reverse: the reading ends first, then the feeding, then the handle.
    std::unique_ptr<Child::Impl> child;
    std::optional<StdinFeeder> feeder;
    std::optional<CallerReader> reader;
};

Result<CaptureRun> CaptureRun::start(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk)
{
    auto impl = std::make_unique<Impl>();
    impl->child = TRY(spawn_impl(std::move(options), std::move(on_chunk), Reading::Caller));
    auto& child = *impl->child;
    // The exchange moves the ownership: with -1 left in the handle, its destructor does not close
    // descriptors that the reader closes.
    impl->reader.emplace(*child.state, std::exchange(child.stdout_fd, -1), std::exchange(child.stderr_fd, -1));
    return CaptureRun(std::move(impl));
}

CaptureRun::CaptureRun(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
CaptureRun::CaptureRun(CaptureRun&&) noexcept = default;
CaptureRun& CaptureRun::operator=(CaptureRun&&) noexcept = default;
CaptureRun::~CaptureRun() = default;

Pid CaptureRun::pid() const { return m_impl->child->state->pid; }

void CaptureRun::feed_stdin(std::string data, bool kill_on_error)
{
    auto& child = *m_impl->child;
    // The plain pointer to the state holds because Impl destroys the feeder before the child.
    m_impl->feeder.emplace(std::exchange(child.stdin_fd, -1), std::move(data), kill_on_error ? child.state.get() : nullptr);
}

Result<std::optional<ExitStatus>> CaptureRun::read_until_exit(std::optional<TimePoint> deadline)
{
    return m_impl->reader->until_exit(deadline);
}

void CaptureRun::read_until_closed(TimePoint until) { m_impl->reader->until_closed(until); }

void CaptureRun::finish_reading() { m_impl->reader->finish(); }

int CaptureRun::stop_stdin()
{
    if (!m_impl->feeder)
        return 0;
    // The stop comes first, so that the thread's last write is over before its error is read.
    m_impl->feeder->stop();
    return m_impl->feeder->error();
}

void CaptureRun::kill() { (void)m_impl->child->state->kill(SIGKILL); }

// Reads nothing while it blocks: a child stuck on a full pipe would not end, so the reading or a
// kill has to come before.
Result<ExitStatus> CaptureRun::wait() { return m_impl->child->state->wait_blocking(); }

void CaptureRun::report_exit(const ExitStatus& status)
{
    // With Reading::Caller no reader thread reports the end, so the code that runs the capture
    // calls this itself.
    if (auto& on_exit = m_impl->child->state->on_exit)
        on_exit(status);
}

bool CaptureRun::stdout_truncated() const { return m_impl->child->state->calls.out_cap.truncated(); }
bool CaptureRun::stderr_truncated() const { return m_impl->child->state->calls.err_cap.truncated(); }

} // namespace detail

} // namespace qv::proc
