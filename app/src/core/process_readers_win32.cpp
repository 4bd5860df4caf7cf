// The readers of a child's pipes on Windows. An anonymous pipe cannot be polled, so each piped
// stream has a thread that blocks in ReadFile and queues what it reads; the caller's calls run
// on one thread that takes from the queue (the child's reader thread, or run_capture's caller),
// so a stream's lines come in order and the caps are applied by one thread. A read that reports
// the pipe as broken (every writer has closed it) is the end of the stream.

#include "core/process_win32.h"

#include <fmt/format.h>

namespace qv::proc {
namespace detail {

namespace {

constexpr DWORD READ_SIZE = 16384;

// What one pipe thread is given. It is allocated by start_pipe_thread and freed by the thread,
// which also owns `pipe`; the shared pointer keeps the queue alive as long as the thread runs.
struct PipeThread {
    std::shared_ptr<PipeQueue> queue;
    Stream stream;
    HANDLE pipe;
};

DWORD WINAPI pipe_main(void* arg)
{
    std::unique_ptr<PipeThread> t(static_cast<PipeThread*>(arg));
    auto& q = *t->queue;
    std::string buf(READ_SIZE, '\0');
    int error = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(t->pipe, buf.data(), READ_SIZE, &got, nullptr)) {
            DWORD e = ::GetLastError();
            // A broken pipe is the normal end and an aborted read comes from close_queue, so both
            // leave the error at 0.
            if (e != ERROR_BROKEN_PIPE && e != ERROR_OPERATION_ABORTED)
                error = static_cast<int>(e);
            break;
        }
        // A write of zero bytes at the other end makes ReadFile succeed with nothing read; that is
        // not the end of the stream.
        if (got == 0)
            continue;
        // Locked only after the read, so a thread blocked in ReadFile never holds up the other
        // stream or the consumer. Leaving the loop releases it before it is locked again below.
        std::lock_guard lock(q.mutex);
        if (q.closed)
            break;
        q.items.push_back({ t->stream, buf.substr(0, got) });
        q.cv.notify_all();
    }
    ::CloseHandle(t->pipe);
    std::lock_guard lock(q.mutex);
    // The end mark is queued and `open` lowered under one lock, so whoever sees `open` at 0 and
    // the queue empty knows that the marks have been taken too.
    q.items.push_back({ t->stream, {}, true, error });
    --q.open;
    q.cv.notify_all();
    return 0;
}

// The pipe threads' own handles, so that close_queue can cancel their blocked reads.
struct Threads {
    std::mutex mutex;
    // Weak pointers, so that the list does not keep a queue alive; an expired one marks a thread
    // handle that can be closed.
    std::vector<std::pair<std::weak_ptr<PipeQueue>, HANDLE>> list;
};

Threads& threads()
{
    static Threads* t = new Threads; // used by detached threads until the process ends
    return *t;
}

} // namespace

bool start_pipe_thread(const std::shared_ptr<PipeQueue>& queue, Stream stream, HANDLE pipe)
{
    // Owns `pipe` whatever happens: the thread closes it, or the failure path below does.
    auto* arg = new PipeThread { queue, stream, pipe };
    {
        std::lock_guard lock(queue->mutex);
        // Counted before the thread exists. Otherwise a consumer could find `open` at 0 with an
        // empty queue and take the stream for finished.
        ++queue->open;
    }
    // A small stack is enough because the read buffer is a string on the heap.
    HANDLE h = ::CreateThread(nullptr, 64 * 1024, pipe_main, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        delete arg;
        ::CloseHandle(pipe);
        std::lock_guard lock(queue->mutex);
        --queue->open;
        return false;
    }
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    // Threads of queues that have gone have ended: their handles are let go here.
    std::erase_if(t.list, [](auto& e) {
        if (!e.first.expired())
            return false;
        ::CloseHandle(e.second);
        return true;
    });
    t.list.emplace_back(queue, h);
    return true;
}

// Ends the reading without waiting for the pipe threads. A second call returns early.
void close_queue(const std::shared_ptr<PipeQueue>& queue)
{
    {
        std::lock_guard lock(queue->mutex);
        if (queue->closed)
            return;
        // Set before the reads are cancelled, so that a thread whose read still brings data drops
        // it and ends.
        queue->closed = true;
        queue->items.clear();
    }
    // The two mutexes are taken one after the other, never nested, here as in start_pipe_thread.
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    for (auto& [q, h] : t.list)
        if (q.lock() == queue)
            ::CancelSynchronousIo(h);
}

// Runs the sinks on the calling thread until `done` holds (true) or `until` has passed (false;
// none: no limit).
bool deliver(PipeQueue& queue, StreamSink& out, StreamSink& err, std::optional<std::chrono::steady_clock::time_point> until,
             const std::function<bool()>& done)
{
    // What `done` looks at, such as the child's end or `abandon`, need not notify the queue, so it
    // is asked again at least every 20 ms.
    constexpr auto TICK = std::chrono::milliseconds(20);
    std::unique_lock lock(queue.mutex);
    for (;;) {
        while (!queue.items.empty()) {
            auto item = std::move(queue.items.front());
            queue.items.pop_front();
            // The sinks and `done` run unlocked: a slow callback does not block the pipe threads,
            // and `done` may lock the queue itself.
            lock.unlock();
            StreamSink& sink = item.stream == Stream::Stdout ? out : err;
            if (item.end)
                sink.finish(item.error);
            else
                sink.feed(item.data);
            lock.lock();
        }
        lock.unlock();
        // Asked only after the queue was emptied, so what was read before the child's end is
        // delivered before that end is seen.
        if (done())
            return true;
        lock.lock();
        auto now = std::chrono::steady_clock::now();
        // Looked at last, so even a deadline already passed gets one full pass over the queue.
        // finish_reading relies on this.
        if (until && now >= *until)
            return false;
        // The earlier of the tick and the deadline: with 7 ms left the wait is 7 ms, with 300 ms
        // left it is 20.
        auto wake = now + TICK;
        if (until && *until < wake)
            wake = *until;
        queue.cv.wait_until(lock, wake, [&] { return !queue.items.empty(); });
    }
}

namespace {

void reader_main(std::shared_ptr<State> state)
{
    StreamSink out(state->calls, Stream::Stdout);
    StreamSink err(state->calls, Stream::Stderr);
    // A child without pipes has no queue; the thread then goes straight to the child's end.
    if (state->queue) {
        auto& q = *state->queue;
        deliver(q, out, err, std::nullopt, [&] {
            if (state->abandon)
                return true;
            std::lock_guard lock(q.mutex);
            // Both are needed: `open` can be 0 while the last items still wait, and the queue can
            // be empty while a thread is still reading.
            return q.open == 0 && q.items.empty();
        });
        // After a stop the pipe threads may still be blocked in ReadFile; this cancels them. After
        // a normal end they have nothing left to add.
        close_queue(state->queue);
    }
    out.finish();
    err.finish();
    state->finish(!state->abandon);
}

DWORD WINAPI reader_thread(void* arg)
{
    // Takes ownership of the heap copy made by start_reader, so the thread's reference goes when
    // it ends.
    std::unique_ptr<std::shared_ptr<State>> state(static_cast<std::shared_ptr<State>*>(arg));
    reader_main(std::move(*state));
    return 0;
}

} // namespace

Result<void> start_reader(std::shared_ptr<State> state)
{
    // CreateThread passes a single pointer, so the shared pointer travels in an allocation of its
    // own. It keeps the state alive without the handle.
    auto* arg = new std::shared_ptr<State>(std::move(state));
    HANDLE h = ::CreateThread(nullptr, 256 * 1024, reader_thread, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        // Read before the delete, which could change the thread's last error.
        DWORD e = ::GetLastError();
        delete arg;
        return win_fail(e, "spawn");
    }
    ::CloseHandle(h);
    return {};
}

} // namespace detail

using namespace detail;

Child::Impl::~Impl()
{
    // A reader thread reads on by itself until the child and its streams end.
    close_handle(stdin_pipe);
}

namespace {

Result<void> write_pipe(HANDLE pipe, std::string_view data)
{
    if (!pipe)
        return fail("standard input is not a pipe or already closed", "io");
    while (!data.empty()) {
        DWORD put = 0;
        // WriteFile takes a 32-bit length, so the data goes in pieces of at most 1 MiB: 2.5 MiB is
        // written as 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
        if (!::WriteFile(pipe, data.data(), chunk, &put, nullptr))
            return win_fail(::GetLastError(), "io");
        // Moves on by what was really written. After a failure the earlier pieces are already in
        // the pipe.
        data.remove_prefix(put);
    }
    return {};
}

// A write on a thread of its own, cancelled when it outlives `limit`.
struct TimedWrite {
    HANDLE pipe;
    std::string data;
    Result<void> result;
};

DWORD WINAPI timed_write_main(void* arg)
{
    auto* w = static_cast<TimedWrite*>(arg);
    w->result = write_pipe(w->pipe, w->data);
    return 0;
}

} // namespace

Result<void> Child::write_stdin(std::string_view data)
{
    // Held for the whole write, so a write blocked on a full pipe also holds up close_stdin and
    // other writers.
    std::lock_guard lock(m_impl->stdin_mutex);
    return write_pipe(m_impl->stdin_pipe, data);
}

Result<void> Child::write_stdin(std::string_view data, std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_impl->stdin_mutex);
    if (!m_impl->stdin_pipe)
        return write_pipe(nullptr, data);
    TimedWrite w { m_impl->stdin_pipe, std::string(data), {} };
    HANDLE h = ::CreateThread(nullptr, 64 * 1024, timed_write_main, &w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h)
        return win_fail(::GetLastError(), "io");
    // Capped one below INFINITE, so a huge limit does not turn into a wait without end. On a
    // timeout the write is cancelled and the thread waited for again, because it still uses `w`.
    if (::WaitForSingleObject(h, static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1))) == WAIT_TIMEOUT) {
        ::CancelSynchronousIo(h);
        ::WaitForSingleObject(h, INFINITE);
        ::CloseHandle(h);
        // The text that Linux gives for EAGAIN, which is the error of a timed-out write on the
        // POSIX side.
        return fail("Resource temporarily unavailable", "io");
    }
    ::CloseHandle(h);
    return w.result;
}

void Child::close_stdin()
{
    std::lock_guard lock(m_impl->stdin_mutex);
    close_handle(m_impl->stdin_pipe);
}

namespace {

// Feeds a child's stdin from a thread of its own; stopping cancels a write blocked on a full pipe.
class StdinFeeder {
public:
    StdinFeeder(HANDLE pipe, std::string data, State* kill_on_error) : m_pipe(pipe), m_data(std::move(data)), m_kill(kill_on_error)
    {
        // The thread works on this object, so it must not move. The members with initialisers are
        // already set when the body runs, so the thread may start at once.
        m_thread = ::CreateThread(nullptr, 64 * 1024, main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!m_thread) {
            m_error = ERROR_NOT_ENOUGH_MEMORY;
            close_handle(m_pipe);
        }
    }
    StdinFeeder(const StdinFeeder&) = delete;
    StdinFeeder& operator=(const StdinFeeder&) = delete;
    ~StdinFeeder() { stop(); }
    int error() const { return m_error; }

    void stop()
    {
        if (!m_thread)
            return;
        if (::WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) {
            // Set before the cancel, so that the aborted write is taken for a stop: no error is
            // recorded and the child is not killed. A thread that has already ended keeps its
            // error.
            m_stopping = true;
            ::CancelSynchronousIo(m_thread);
            ::WaitForSingleObject(m_thread, 5000);
        }
        ::CloseHandle(m_thread);
        // Makes the destructor's stop do nothing after an explicit one.
        m_thread = nullptr;
    }

private:
    static DWORD WINAPI main(void* arg)
    {
        auto* self = static_cast<StdinFeeder*>(arg);
        std::string_view rest(self->m_data);
        while (!rest.empty()) {
            DWORD put = 0;
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 65536));
            if (!::WriteFile(self->m_pipe, rest.data(), chunk, &put, nullptr)) {
                if (!self->m_stopping) {
                    // The error is read before the kill, whose own calls could replace it.
                    self->m_error = static_cast<int>(::GetLastError());
                    if (self->m_kill)
                        (void)self->m_kill->kill();
                }
                break;
            }
            rest.remove_prefix(put);
        }
        // Closed by the thread itself once all is written or a write failed, which gives the child
        // the end of its input.
        close_handle(self->m_pipe);
        return 0;
    }

    HANDLE m_pipe;
    std::string m_data;
    State* m_kill;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_error { 0 };
};

} // namespace

namespace detail {

struct CaptureRun::Impl {
    // Declared first and so destroyed last: the feeder and the sinks refer to the child's state.
    std::unique_ptr<Child::Impl> child;
    std::optional<StdinFeeder> feeder;
    std::optional<StreamSink> out;
    std::optional<StreamSink> err;

    bool streams_done()
    {
        auto& q = *child->state->queue;
        // deliver calls this with the queue unlocked; locking here would otherwise deadlock.
        std::lock_guard lock(q.mutex);
        return q.open == 0 && q.items.empty();
    }
};

Result<CaptureRun> CaptureRun::start(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk)
{
    auto impl = std::make_unique<Impl>();
    impl->child = TRY(spawn_impl(std::move(options), std::move(on_chunk), Reading::Caller));
    auto& state = *impl->child->state;
    impl->out.emplace(state.calls, Stream::Stdout);
    impl->err.emplace(state.calls, Stream::Stderr);
    return CaptureRun(std::move(impl));
}

CaptureRun::CaptureRun(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
CaptureRun::CaptureRun(CaptureRun&&) noexcept = default;
CaptureRun& CaptureRun::operator=(CaptureRun&&) noexcept = default;
CaptureRun::~CaptureRun()
{
    // A moved-from run has no Impl. For the others the pipe threads are told to end here, while
    // the sinks and the queue still exist.
    if (m_impl)
        finish_reading();
}

Pid CaptureRun::pid() const { return static_cast<Pid>(m_impl->child->state->pid); }

void CaptureRun::feed_stdin(std::string data, bool kill_on_error)
{
    auto& child = *m_impl->child;
    // The feeder takes the pipe over; the null left behind makes a later write or close through
    // the handle find no pipe.
    m_impl->feeder.emplace(std::exchange(child.stdin_pipe, nullptr), std::move(data), kill_on_error ? child.state.get() : nullptr);
}

Result<std::optional<ExitStatus>> CaptureRun::read_until_exit(std::optional<TimePoint> deadline)
{
    auto& state = *m_impl->child->state;
    std::optional<ExitStatus> ended;
    std::optional<Error> failed;
    deliver(*state.queue, *m_impl->out, *m_impl->err, deadline, [&] {
        // A failed reap also has to end the loop, and `done` can only answer yes or no, so the
        // error is carried out in `failed`.
        auto s = state.reap();
        if (!s) {
            failed = s.error();
            return true;
        }
        ended = *s;
        return ended.has_value();
    });
    if (failed)
        return std::unexpected(*failed);
    // Still empty when the deadline passed first, which tells the caller that the child is
    // running.
    return ended;
}

void CaptureRun::read_until_closed(TimePoint until)
{
    deliver(*m_impl->child->state->queue, *m_impl->out, *m_impl->err, until, [this] { return m_impl->streams_done(); });
}

void CaptureRun::finish_reading()
{
    auto& queue = m_impl->child->state->queue;
    if (!queue)
        return;
    // What has come already is still delivered; a stream kept open elsewhere ends here.
    deliver(*queue, *m_impl->out, *m_impl->err, std::chrono::steady_clock::now(), [] { return false; });
    // Closed before the sinks finish: late data is dropped from here on, so nothing is fed to a
    // stream that has ended.
    close_queue(queue);
    m_impl->out->finish();
    m_impl->err->finish();
}

int CaptureRun::stop_stdin()
{
    if (!m_impl->feeder)
        return 0;
    // Stopped first, so that the error read next is no longer about to change.
    m_impl->feeder->stop();
    return m_impl->feeder->error();
}

void CaptureRun::kill() { (void)m_impl->child->state->kill(); }

Result<ExitStatus> CaptureRun::wait() { return m_impl->child->state->wait_blocking(); }

void CaptureRun::report_exit(const ExitStatus& status)
{
    if (auto& on_exit = m_impl->child->state->on_exit)
        on_exit(status);
}

bool CaptureRun::stdout_truncated() const { return m_impl->child->state->calls.out_cap.truncated(); }
bool CaptureRun::stderr_truncated() const { return m_impl->child->state->calls.err_cap.truncated(); }

} // namespace detail

} // namespace qv::proc
