// core/process.h on POSIX: posix_spawn, or fork/exec when a parent-death signal or a pre-exec
// step is asked for; one reader thread per child with pipes, and one shared thread that reports
// the end of every child that has none.

#include "core/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string.h>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/background_task.h"
#include "core/env.h"
#include "core/line_splitter.h"
#include "core/utf8.h"

namespace qv::proc {
namespace {

// Stands in only when the child's environment has no PATH entry at all. A PATH that is set but
// empty is kept, and then means the current directory.
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

std::string errno_text(int err) { return std::strerror(err); }

// The system's text for `err`, with the number kept beside it.
std::unexpected<Error> os_fail(int err, std::string code)
{
    Error e(errno_text(err), std::move(code));
    e.os_error = err;
    return std::unexpected<Error>(std::move(e));
}

std::unexpected<Error> spawn_error(int err) { return os_fail(err, "spawn"); }

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing. Owners
// that close early and again in their destructor depend on this, because the number may have been
// handed out again by then.
void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Moves a descriptor above the standard three so that a dup2 onto 0-2 never becomes a no-op
// that would keep its close-on-exec flag.
Result<int> above_stdio(int fd)
{
    if (fd > 2)
        return fd;
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up, so 0 may become 5, for example. The
    // old number is closed either way; errno is saved first because close may overwrite it.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    ::close(fd);
    if (moved < 0)
        return spawn_error(err);
    return moved;
}

// Owns both ends: whatever is still here when it goes out of scope is closed, so an early return
// needs no cleanup. To hand an end over, take it out with std::exchange(..., -1).
struct PipePair {
    int read = -1;
    int write = -1;
    ~PipePair()
    {
        close_fd(read);
        close_fd(write);
    }
};

Result<void> make_pipe(PipePair& p)
{
    int fds[2];
    // Close-on-exec is set in the same call, so a child that another thread starts at this moment
    // cannot inherit an end. An inherited write end would hold back the end of file from the
    // reader until that other child had ended.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return spawn_error(errno);
    p.read = TRY(above_stdio(fds[0]));
    auto w = above_stdio(fds[1]);
    if (!w) {
        close_fd(p.read);
        return std::unexpected(w.error());
    }
    p.write = *w;
    return {};
}

// Fills either code or signal: a child that calls _exit(3) gives code 3 and no signal, one ended
// by SIGKILL gives signal 9 and no code.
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

std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name)
{
    for (const auto& e : env) {
        // The '=' is checked right after the name, so a search for PATH takes "PATH=/bin" and
        // returns "/bin" but passes over "PATH2=/x". "PATH=" gives an empty string, not nothing.
        // The first match wins.
        if (e.size() > name.size() && e[name.size()] == '=' && std::string_view(e).substr(0, name.size()) == name)
            return e.substr(name.size() + 1);
    }
    return std::nullopt;
}

// Finds `program` on the PATH of the child's environment, as execvp would.
Result<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env)
{
    if (program.empty())
        return spawn_error(ENOENT);
    // A name with a slash is not searched for. If it is relative, it is resolved at the exec,
    // which comes after the change of directory.
    if (program.find('/') != std::string::npos)
        return program;
    std::string path = env_lookup(env, "PATH").value_or(DEFAULT_PATH);
    int err = ENOENT;
    size_t start = 0;
    // The test is <= so that an empty last entry counts too. With "/a:" the first round tries
    // "/a/prog", start becomes 3, which equals the size, and the empty entry tries "./prog". An
    // empty PATH also gets one round this way.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            // A file that is there but may not be run doesn't end the search, since a later
            // directory may hold one that can. It only turns the final error from "not found" into
            // "permission denied".
            err = EACCES;
        }
        start = end + 1;
    }
    return spawn_error(err);
}

// Everything the child needs, prepared before the fork: nothing is allocated after it.
struct ExecPlan {
    std::string path;
    std::vector<std::string> arg_store;
    std::vector<std::string> env_store;
    // These point into the strings of arg_store and env_store. Moving the plan keeps them valid,
    // because a moved vector hands over its elements in place; copying the plan or growing a store
    // after finish() would leave them dangling.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;
    bool has_cwd = false;
    int cwd_fd = -1;

    // To be called once, when both stores have their final contents. The null at the end of each
    // array is what execve uses to find its length.
    void finish()
    {
        for (auto& a : arg_store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_store)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

Result<ExecPlan> make_plan(const std::string& program, const std::vector<std::string>& args,
                           std::vector<std::string> env, const std::optional<std::filesystem::path>& cwd,
                           int cwd_fd = -1)
{
    ExecPlan plan;
    plan.path = TRY(resolve_program(program, env));
    plan.arg_store.reserve(args.size() + 1);
    // The program's name as the caller gave it becomes argv[0]; the path found for it goes only to
    // the exec call.
    plan.arg_store.push_back(program);
    plan.arg_store.insert(plan.arg_store.end(), args.begin(), args.end());
    plan.env_store = std::move(env);
    // An open directory wins over a path, so at most one of the two changes of directory is made
    // in the child.
    if (cwd_fd >= 0) {
        plan.cwd_fd = cwd_fd;
    } else if (cwd) {
        plan.cwd = cwd->string();
        plan.has_cwd = true;
    }
    plan.finish();
    return plan;
}

// --- in the forked child: async-signal-safe calls only ---

void child_reset_signals()
{
    // Exec resets signals that have a handler but leaves ignored ones ignored, so without this
    // loop a SIGPIPE ignored here would stay ignored in the new program. The mask is opened last,
    // when none of this program's handlers can run in the child any more.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &sa, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and glibc's own
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Sends the error number up the pipe the parent is reading. So few bytes are written to a pipe in
// one piece, so the parent gets either the whole int or, after a successful exec, an end of file.
[[noreturn]] void child_fail(int errfd, int err)
{
    ssize_t ignored = ::write(errfd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

void child_mark_cloexec_from_3(int keep)
{
    // Marks the descriptors instead of closing them: errfd has to stay open until execve, so that
    // a failed exec can still be reported. The exec itself then closes it, which tells the parent
    // of the success.
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
    // Where the call above is not supported, the descriptors are closed one by one. `keep` is
    // spared for the same report; it already has close-on-exec from make_pipe.
    for (int fd = 3; fd < max; ++fd)
        if (fd != keep)
            ::close(fd);
}

// The last steps in a child, after its standard streams are in place; returns only by exiting.
[[noreturn]] void child_exec(const ExecPlan& plan, int errfd, const std::function<int()>* before_exec = nullptr)
{
    if (plan.cwd_fd >= 0 && ::fchdir(plan.cwd_fd) != 0)
        child_fail(errfd, errno);
    if (plan.has_cwd && ::chdir(plan.cwd.c_str()) != 0)
        child_fail(errfd, errno);
    // Runs while the inherited descriptors are still open and after the change of directory. It
    // returns 0 or an error number, which the parent reports as the failure of the start. It runs
    // in a forked copy with only this one thread, so a lock that another thread held at the fork
    // stays locked here.
    if (before_exec)
        if (int err = (*before_exec)(); err != 0)
            child_fail(errfd, err);
    child_mark_cloexec_from_3(errfd);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    child_fail(errfd, errno);
}

// Opens /dev/null (or dups `src`) onto `target`.
void child_stdio(int target, Stdio mode, int src, int errfd)
{
    if (mode == Stdio::Inherit)
        return;
    if (mode == Stdio::Pipe) {
        // The copy made by dup2 has no close-on-exec flag, so it survives the exec while `src`
        // does not. `src` is above 2, so filling 0 cannot overwrite the pipe end meant for 1 or 2.
        if (::dup2(src, target) < 0)
            child_fail(errfd, errno);
        return;
    }
    int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0)
        child_fail(errfd, errno);
    // When `target` was closed, open may return that very number. It is then already in place, and
    // closing it would undo the work.
    if (fd != target) {
        if (::dup2(fd, target) < 0)
            child_fail(errfd, errno);
        ::close(fd);
    }
}

// --- shared child state ---

struct State {
    pid_t pid = -1;
    // When true, the child leads a group whose id is its own pid, and signals go to the whole
    // group.
    bool group = true;
    bool end_group_with_leader = false;
    // Becomes readable when the child ends. It is -1 where the system gives none, and the waits
    // below then look again every few milliseconds.
    int pidfd = -1;
    // An eventfd that gets the reader thread out of its poll; it exists only for a child with such
    // a thread.
    int wake = -1;

    std::mutex mutex;
    std::condition_variable cv;
    // Set once, by whoever reaps the child. From then on the pid must not be used for waiting or
    // signalling, so every wait and kill here looks at this first.
    std::optional<ExitStatus> status;
    bool streams_closed = false;
    bool finished = false;
    std::atomic<bool> abandon { false };

    std::function<void(Stream, std::string)> on_line;
    std::function<void(ExitStatus)> on_exit;
    std::function<void(Stream, std::string_view)> on_chunk;
    std::function<void(Stream, std::string_view)> on_data;
    std::function<void(Stream, int)> on_stream_end;
    // Applied by the reader thread only; read by others once it has stopped.
    ByteCap out_cap;
    ByteCap err_cap;

    ~State()
    {
        close_fd(pidfd);
        close_fd(wake);
    }

    // Caller holds the mutex. Reaps without blocking.
    Result<std::optional<ExitStatus>> reap_locked()
    {
        if (status)
            return status;
        if (group && end_group_with_leader) {
            // The leader is still a zombie here, so the group id is still ours.
            siginfo_t info {};
            // WNOWAIT only looks and leaves the zombie, and si_pid stays 0 while the leader runs.
            // The group is therefore killed only after the leader has ended and before the waitpid
            // below gives up its pid.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                ::kill(-pid, SIGKILL);
        }
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid, &st, WNOHANG);
            if (r == pid) {
                status = decode_status(st);
                cv.notify_all();
                return status;
            }
            // The child is still running: an empty optional, which callers must keep apart from an
            // error.
            if (r == 0)
                return std::optional<ExitStatus> {};
            if (errno == EINTR)
                continue;
            return os_fail(errno, "wait");
        }
    }

    Result<std::optional<ExitStatus>> reap()
    {
        std::lock_guard lock(mutex);
        return reap_locked();
    }

    // Blocks until the child has ended (without reaping), then reaps it.
    Result<ExitStatus> wait_blocking()
    {
        // Several threads may wait for the same child, because the blocking part takes no lock and
        // reaps nothing. The first to get the mutex afterwards reaps; the others find the stored
        // status.
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (status)
                    return *status;
            }
            siginfo_t info {};
            // Done without the mutex: held here, it would block kill() and try_wait() until the
            // child had ended by itself.
            int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            if (r != 0 && errno == EINTR)
                continue;
            std::lock_guard lock(mutex);
            // Looked at before the result of waitid: if another thread reaped the child in
            // between, waitid fails with ECHILD although the status is known.
            if (status)
                return *status;
            if (r != 0)
                return os_fail(errno, "wait");
            auto s = TRY(reap_locked());
            if (s)
                return *s;
        }
    }

    Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            // Reaps before it looks at the clock, so even a deadline already past finds a child
            // that has ended. A limit of 0 is thus a single check.
            auto s = TRY(reap());
            if (s)
                return s;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return std::optional<ExitStatus> {};
            // Rounded up: with 0.4 ms left, rounding down would give a poll of 0 ms and the loop
            // would spin until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            if (pidfd >= 0) {
                pollfd p { pidfd, POLLIN, 0 };
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
            }
        }
    }

    Result<void> kill(int sig)
    {
        // Held across the check and the signal, so that no other thread can reap the child in
        // between and free its pid.
        std::lock_guard lock(mutex);
        // Once reaped, the pid may belong to someone else.
        if (status)
            return {};
        // With a group, pid 4321 is signalled as -4321, which reaches the members of group 4321. A
        // target that no longer exists (ESRCH) counts as success.
        if (::kill(group ? -pid : pid, sig) != 0 && errno != ESRCH)
            return os_fail(errno, "kill");
        return {};
    }

    bool wait_streams_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        return cv.wait_until(lock, deadline, [&] { return streams_closed; });
    }

    // The end of the watching: reaps the child and reports its end when `report`.
    void finish(bool report)
    {
        // on_exit runs without the mutex, so it may itself ask for the status or send a signal. It
        // gets the stored status even if the caller's own wait() reaped the child first.
        if (report) {
            auto ended = wait_blocking();
            if (ended && on_exit)
                on_exit(*ended);
        }
        std::lock_guard lock(mutex);
        finished = true;
        cv.notify_all();
    }

    void stop_reading()
    {
        // Set before the write, so the reader that wakes from its poll finds it true.
        abandon = true;
        if (wake >= 0) {
            uint64_t one = 1;
            ssize_t ignored = ::write(wake, &one, sizeof one);
            (void)ignored;
        }
    }
};

// One stream on its way from the pipe: the cap first, then the raw chunk and the lines.
class StreamSink {
public:
    // Keeps references to the state, its calls and one of its caps, so the state must outlive the
    // sink. Lines are split only if the caller wants them.
    StreamSink(State& state, Stream stream)
        : m_state(state), m_stream(stream), m_cap(stream == Stream::Stdout ? state.out_cap : state.err_cap)
    {
        if (state.on_line)
            m_lines.emplace([&state, stream](std::string line) { state.on_line(stream, std::move(line)); });
    }

    void feed(std::string_view data)
    {
        data = m_cap.admit(data);
        // Past the cap the bytes are still read from the pipe and then dropped here. Were the
        // reading to stop instead, the pipe would fill up and the child would block in its write.
        if (data.empty())
            return;
        if (m_state.on_chunk)
            m_state.on_chunk(m_stream, data);
        if (m_state.on_data)
            m_state.on_data(m_stream, data);
        if (m_lines)
            m_lines->feed(data);
    }

    void finish(int error = 0)
    {
        // The end is reported once. The reading loops call this at end of file, and their cleanup
        // calls it again for streams that were cut short.
        if (m_finished)
            return;
        m_finished = true;
        // The splitter ends first, so a line it still passes on comes before on_stream_end.
        if (m_lines)
            m_lines->finish();
        if (m_state.on_stream_end)
            m_state.on_stream_end(m_stream, error);
    }

private:
    State& m_state;
    Stream m_stream;
    ByteCap& m_cap;
    std::optional<LineSplitter> m_lines;
    bool m_finished = false;
};

// Reads both pipes until they close, reaps the child, then reports its end.
void reader_main(std::shared_ptr<State> state, int out_fd, int err_fd)
{
    StreamSink out(*state, Stream::Stdout);
    StreamSink err(*state, Stream::Stderr);
    char buf[65536];
    bool exited = false;
    while (true) {
        if (!exited) {
            auto s = state->reap();
            // A failed reap counts as ended too, since there is nothing more to watch for. The
            // loop goes on while a pipe is open: output can still be in it, or a descendant may
            // have inherited it.
            exited = !s || s->has_value();
        }
        if (out_fd < 0 && err_fd < 0)
            break;
        if (state->abandon)
            break;
        pollfd fds[4];
        int n = 0;
        int out_i = -1, err_i = -1;
        if (out_fd >= 0) {
            out_i = n;
            fds[n++] = { out_fd, POLLIN, 0 };
        }
        if (err_fd >= 0) {
            err_i = n;
            fds[n++] = { err_fd, POLLIN, 0 };
        }
        if (state->wake >= 0)
            fds[n++] = { state->wake, POLLIN, 0 };
        int timeout = -1;
        // The pidfd stays readable once the child has ended, so it is polled only until then;
        // otherwise poll would return at once each time. Without a pidfd, the loop wakes every 20
        // ms to try the reap again.
        if (!exited) {
            if (state->pidfd >= 0)
                fds[n++] = { state->pidfd, POLLIN, 0 };
            else
                timeout = 20;
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), timeout);
        if (r < 0 && errno != EINTR)
            break;
        // A timeout or an interrupted poll has filled in nothing to read; the next round starts
        // with the reap.
        if (r <= 0)
            continue;
        auto drain = [&](int idx, int& fd, StreamSink& sp) {
            // A hangup is handled by reading as well, because the pipe can still hold data after
            // its last writer has gone; the end is reached only when read returns 0. Each round
            // reads a stream once, so a busy one doesn't hold up the other.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                sp.feed(std::string_view(buf, static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                sp.finish(got == 0 ? 0 : errno);
                close_fd(fd);
            }
        };
        drain(out_i, out_fd, out);
        drain(err_i, err_fd, err);
    }
    // Covers the ways out that leave a stream open (told to stop, or a failed poll). For streams
    // that ended in the loop these calls do nothing.
    out.finish();
    err.finish();
    close_fd(out_fd);
    close_fd(err_fd);
    {
        std::lock_guard lock(state->mutex);
        state->streams_closed = true;
        state->cv.notify_all();
    }
    // Told to stop (the program ends): the child's exit is not waited for.
    state->finish(!state->abandon);
}

// Gives -1 when the system has no such call or refuses it. That is no error for the caller: the
// waits fall back to short sleeps, and the child gets a reader thread instead of the shared
// reaper.
int open_pidfd(pid_t pid)
{
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return -1;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

// Starts the child with posix_spawn (fast path) or fork/exec (needed for the parent-death
// signal and the pre-exec step, which have no posix_spawn attribute).
Result<pid_t> start_child(const ExecPlan& plan, const SpawnOptions& o, int in_fd, int out_fd, int err_fd)
{
    if (o.parent_death_signal == 0 && !o.before_exec) {
        posix_spawnattr_t attr;
        posix_spawn_file_actions_t fa;
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&fa);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (o.new_session) {
            flags |= POSIX_SPAWN_SETSID; // a session leader leads its group too
        } else if (o.new_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        }
        posix_spawnattr_setflags(&attr, flags);
        sigset_t all, none;
        // Every signal back to its default and none blocked, the same state that
        // child_reset_signals sets up on the fork path.
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        auto stdio = [&](int target, Stdio mode, int src) {
            if (mode == Stdio::Pipe)
                posix_spawn_file_actions_adddup2(&fa, src, target);
            else if (mode == Stdio::Null)
                posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        };
        // The actions run in the child in the order they are added. The streams and the directory
        // come first because they use descriptors above 2, which the closefrom at the end closes.
        stdio(0, o.stdin_mode, in_fd);
        stdio(1, o.stdout_mode, out_fd);
        stdio(2, o.stderr_mode, err_fd);
        if (plan.cwd_fd >= 0)
            posix_spawn_file_actions_addfchdir_np(&fa, plan.cwd_fd);
        else if (plan.has_cwd)
            posix_spawn_file_actions_addchdir_np(&fa, plan.cwd.c_str());
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        pid_t pid = -1;
        // Returns the error number itself, not through errno, and a program that could not be run
        // is reported here too. This path therefore needs no error pipe.
        int r = ::posix_spawn(&pid, plan.path.c_str(), &fa, &attr, plan.argv.data(), plan.envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (r != 0)
            return spawn_error(r);
        return pid;
    }

    PipePair errp;
    TRY(make_pipe(errp));
    pid_t parent = ::getpid();
    sigset_t all, old;
    // All signals are blocked across the fork, so that no handler of this program runs in the
    // child before it has reset them.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        child_reset_signals();
        if (o.new_session) {
            if (::setsid() < 0)
                child_fail(errp.write, errno);
        } else if (o.new_process_group) {
            ::setpgid(0, 0);
        }
        // Armed first and the parent checked afterwards: if the parent dies before the prctl no
        // signal would ever come, and only the changed parent pid shows it. The signal follows the
        // thread that forked, so that thread has to live as long as the child should.
        if (o.parent_death_signal != 0) {
            if (::prctl(PR_SET_PDEATHSIG, o.parent_death_signal) != 0)
                child_fail(errp.write, errno);
            if (::getppid() != parent) // the parent died before the signal was armed
                ::_exit(127);
        }
        child_stdio(0, o.stdin_mode, in_fd, errp.write);
        child_stdio(1, o.stdout_mode, out_fd, errp.write);
        child_stdio(2, o.stderr_mode, err_fd, errp.write);
        child_exec(plan, errp.write, o.before_exec ? &o.before_exec : nullptr);
    }
    // Kept at once, because restoring the signal mask may change errno.
    int fork_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return spawn_error(fork_err);
    // Also from here, so a kill right after the start reaches the group; not for a new
    // session, whose setsid would fail if the group were made first.
    if (o.new_process_group && !o.new_session)
        ::setpgid(pid, pid);
    // This process's own copy of the write end has to go first, or the read below would never see
    // the end of file. The read then lasts until the child has run its program or given up.
    close_fd(errp.write);
    int child_err = 0;
    ssize_t got;
    do
        got = ::read(errp.read, &child_err, sizeof child_err);
    while (got < 0 && errno == EINTR);
    // A full int means the child failed before or at its exec. It is reaped here, since the caller
    // gets no pid for it. A read of 0 bytes means the exec closed the pipe, so the program is
    // running.
    if (got == static_cast<ssize_t>(sizeof child_err)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return spawn_error(child_err);
    }
    return pid;
}

} // namespace

// The readers of children whose handle went while the child still ran: they read on until it
// ends and are stopped, at the latest, when the program ends.
TaskGroup& let_go_readers()
{
    static TaskGroup group("qv-proc-reader");
    return group;
}

namespace {

// Reports the end of children that have no pipes (detached workers, say) from one thread that
// waits on all their pidfds, instead of a thread per child. The thread ends a moment after the
// last of them, so an idle program keeps no thread for it; at exit it is stopped like a reader,
// and children still running then are not waited for.
class Reaper {
public:
    // How long epoll_wait waits for an event. The thread ends only if that whole time was quiet
    // and nothing is watched, so children started in quick succession share one thread.
    static constexpr int LINGER_MS = 250;

    ~Reaper()
    {
        // The thread must have stopped before the descriptors it waits on are closed.
        m_task.stop();
        close_fd(m_epoll);
        close_fd(m_wake);
    }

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
        // Added after epoll already knows the child, which may have ended by now. Its event isn't
        // lost: run() needs this mutex to look the child up. The map also keeps the State alive,
        // and with it the pidfd, so its number cannot come to mean another child.
        m_watched.emplace(state->pidfd, state);
        // Changed only under the mutex, as is the decision of run() to end. A child is thus either
        // seen by the running thread or gets a new one.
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
        // The epoll and the eventfd are made on first use and outlast the thread, so a later
        // thread takes them over. After a failure nothing is kept, and the next child tries again.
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
        // Without this write a stop would go unnoticed until the epoll_wait ran out.
        stop.on_stop([this] {
            uint64_t one = 1;
            ssize_t ignored = ::write(m_wake, &one, sizeof one);
            (void)ignored;
        });
        // Collected under the mutex and finished outside it: on_exit may start another child,
        // which calls watch() and would deadlock on the mutex if it were still held.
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
                        // Reading sets the counter back to 0; otherwise the eventfd would be
                        // reported again at every wait.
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
            // Lets go of the States, so the pidfd of one that nobody else holds is closed now and
            // not at the next event.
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
};

Reaper& reaper()
{
    static Reaper r;
    return r;
}

} // namespace

struct Child::Impl {
    std::shared_ptr<State> state;
    BackgroundTask reader;
    int stdin_fd = -1;
    // The pipes' read ends when the caller reads them itself instead of a reader thread.
    int stdout_fd = -1;
    int stderr_fd = -1;

    ~Impl()
    {
        close_fd(stdin_fd);
        close_fd(stdout_fd);
        close_fd(stderr_fd);
        // A reader that is done is collected here. One still at work is passed on with its thread,
        // so dropping the handle neither blocks nor ends the child; the reader holds the State by
        // its own pointer. Closing stdin above gives the child its end of input.
        if (!reader.running())
            reader.wait(std::chrono::milliseconds(0));
        else
            let_go_readers().adopt(std::move(reader));
    }
};

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)), m_pid(m_impl->state->pid) {}

Child::~Child() = default;

// Without a group or session of its own, only the child itself gets the signal. For a child
// already reaped nothing is sent and the call succeeds.
Result<void> Child::kill_group(int sig) { return m_impl->state->kill(sig); }

Result<std::optional<ExitStatus>> Child::try_wait() { return m_impl->state->reap(); }

Result<ExitStatus> Child::wait() { return m_impl->state->wait_blocking(); }

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit)
{
    return m_impl->state->wait_until(std::chrono::steady_clock::now() + limit);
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
    // A SIGPIPE that was already waiting before the write is not ours to consume, so the cleanup
    // below leaves it pending.
    bool was_pending = sigismember(&pending, SIGPIPE);
    int err = 0;
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Seen only on a non-blocking pipe that is full. It waits for room, at most until the
            // deadline; after that the call fails with EAGAIN, and the part already written stays
            // written.
            if (errno == EAGAIN) {
                int wait_ms = -1;
                if (deadline) {
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
                    if (left <= 0) {
                        err = EAGAIN;
                        break;
                    }
                    wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
                }
                pollfd p { fd, POLLOUT, 0 };
                ::poll(&p, 1, wait_ms);
                continue;
            }
            err = errno;
            break;
        }
        // A write may take only a part: if the pipe accepts 65536 of 70000 bytes, the next round
        // sends the remaining 4464.
        data.remove_prefix(static_cast<size_t>(n));
    }
    // Done while SIGPIPE is still blocked. With the old mask back first, the pending signal would
    // be delivered and by default end this process. The zero timeout keeps the call from blocking
    // if there is none.
    if (err == EPIPE && !was_pending) {
        timespec zero {};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
    // A blocking write could not keep the limit. The flag stays on the pipe, so a later call
    // without a limit meets a full pipe as well, and write_all then waits in poll for as long as
    // it takes. The child's own end is not affected.
    if (fd >= 0 && !(::fcntl(fd, F_GETFL) & O_NONBLOCK))
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return write_all(fd, data, std::chrono::steady_clock::now() + limit);
}

void Child::close_stdin() { close_fd(m_impl->stdin_fd); }

namespace {

enum class Reading { Thread, Caller };

// Starts the child and decides who watches it: the caller, the shared reaper, a reader thread, or
// nobody if there is neither a pipe nor an on_exit. In that last case the status is there only
// once the caller waits.
Result<std::unique_ptr<Child::Impl>> spawn_impl(SpawnOptions options,
                                                 std::function<void(Stream, std::string_view)> on_chunk,
                                                 Reading reading = Reading::Thread)
{
    auto env = options.env ? std::move(*options.env) : qv::env::child_environment();
    auto plan = TRY(make_plan(options.program, options.args, std::move(env), options.cwd, options.cwd_fd));

    PipePair in, out, err;
    if (options.stdin_mode == Stdio::Pipe)
        TRY(make_pipe(in));
    if (options.stdout_mode == Stdio::Pipe)
        TRY(make_pipe(out));
    if (options.stderr_mode == Stdio::Pipe)
        TRY(make_pipe(err));

    pid_t pid = TRY(start_child(plan, options, in.read, out.write, err.write));
    // The child has its own copies now. An output write end left open here would keep the reader
    // from ever seeing the end of file, and an open read end of stdin would hide from our writes
    // that the child is gone.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->group = options.new_process_group || options.new_session;
    state->pidfd = open_pidfd(pid);
    state->on_line = std::move(options.on_line);
    state->on_exit = std::move(options.on_exit);
    state->on_chunk = std::move(on_chunk);
    state->on_data = std::move(options.on_data);
    state->on_stream_end = std::move(options.on_stream_end);
    state->end_group_with_leader = options.end_group_with_leader;
    state->out_cap = ByteCap(options.stdout_cap);
    state->err_cap = ByteCap(options.stderr_cap);

    auto impl = std::make_unique<Child::Impl>();
    impl->state = state;
    impl->stdin_fd = std::exchange(in.write, -1);
    // Returns before any thread is set up, so the caller also has to reap the child and call
    // on_exit.
    if (reading == Reading::Caller) {
        impl->stdout_fd = std::exchange(out.read, -1);
        impl->stderr_fd = std::exchange(err.read, -1);
        return impl;
    }

    bool pipes = out.read >= 0 || err.read >= 0;
    bool stream_calls = state->on_line || state->on_chunk || state->on_data || state->on_stream_end;
    if (!pipes && !stream_calls && state->on_exit) {
        {
            std::lock_guard lock(state->mutex);
            // Set here because the reaper only deals with the exit and doesn't touch the streams.
            // If watch() refuses the child, the reader thread below takes it instead.
            state->streams_closed = true;
        }
        if (reaper().watch(state))
            return impl;
    }
    bool needs_reader = pipes || state->on_exit;
    if (needs_reader) {
        // Made before the thread starts, so that a stop can wake the reader from its very first
        // poll.
        state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int out_fd = std::exchange(out.read, -1);
        int err_fd = std::exchange(err.read, -1);
        auto reader = BackgroundTask::start("qv-proc-reader", [state, out_fd, err_fd](const StopToken& stop) {
            stop.on_stop([state] { state->stop_reading(); });
            reader_main(state, out_fd, err_fd);
        });
        // The child already runs, but nobody would read its output or report its end. It is killed
        // and reaped, so that a failed spawn leaves no process behind.
        if (!reader) {
            ::close(out_fd);
            ::close(err_fd);
            ::kill(state->group ? -pid : pid, SIGKILL);
            (void)state->wait_blocking();
            return fail(fmt::format("cannot start reader thread: {}", reader.error().message), "spawn");
        }
        impl->reader = std::move(*reader);
    }
    return impl;
}

// run_capture's reading, done on the calling thread: it blocks anyway, and a thread of its own
// would cost more than the read loop.
class CallerReader {
public:
    using Clock = std::chrono::steady_clock;

    CallerReader(State& state, int out_fd, int err_fd)
        : m_state(state), m_fds { out_fd, err_fd }, m_out(state, Stream::Stdout), m_err(state, Stream::Stderr)
    {
    }
    CallerReader(const CallerReader&) = delete;
    CallerReader& operator=(const CallerReader&) = delete;
    // Ends both streams on an early return too, so on_stream_end is called for each of them in
    // every case.
    ~CallerReader() { finish(); }

    // Reads until the child has ended (and reaps it) or `deadline` has passed: nothing then.
    Result<std::optional<ExitStatus>> until_exit(std::optional<Clock::time_point> deadline)
    {
        for (;;) {
            auto s = TRY(m_state.reap());
            if (s)
                return s;
            // 0 means the deadline has passed and -1 that there is none, which is also what poll
            // takes for waiting without end.
            int left = ms_left(deadline);
            if (left == 0)
                return std::optional<ExitStatus> {};
            poll_once(left, true);
        }
    }

    // Reads until both pipes have closed or `until` has passed.
    void until_closed(Clock::time_point until)
    {
        // Used after the child has been reaped. Its pidfd would be readable all the time, so
        // poll_once is told to leave it out.
        while (m_fds[0] >= 0 || m_fds[1] >= 0) {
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
        // Rounded up, so a rest of 0.3 ms gives 1 and not 0, which callers take for "passed".
        // Longer waits are cut to INT_MAX; the callers loop and work out the rest again.
        return static_cast<int>(
            std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count(), INT_MAX));
    }

    void poll_once(int timeout, bool watch_exit)
    {
        pollfd fds[3];
        // Says for each polled entry which stream it is, since a closed one is left out and moves
        // the others up: with stdout closed, entry 0 is stream 1. The pidfd gets -1, because it is
        // only there to end the wait and is not read.
        int stream[3];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i)
            if (m_fds[i] >= 0) {
                stream[n] = i;
                fds[n++] = { m_fds[i], POLLIN, 0 };
            }
        if (watch_exit) {
            if (m_state.pidfd >= 0) {
                stream[n] = -1;
                fds[n++] = { m_state.pidfd, POLLIN, 0 };
            } else {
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
    // Takes over `fd` and closes it on both ways out, by the thread or when there is none. The
    // thread uses `this` for m_error, so the object must stay where it is; hence no copying.
    StdinFeeder(int fd, std::string data, State* kill_on_error = nullptr)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto task = BackgroundTask::start("qv-proc-stdin", [fd, data = std::move(data), kill_on_error, this](const StopToken& stop) {
            sigset_t pipe_set, old;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
            // Views the string owned by the thread's own function object, which lives as long as
            // the writing does.
            std::string_view rest(data);
            while (!rest.empty() && !stop.stop_requested()) {
                ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n > 0) {
                    rest.remove_prefix(static_cast<size_t>(n));
                } else if (n < 0 && errno == EAGAIN) {
                    // A full pipe is waited on for 50 ms at a time, so a stop is noticed even if
                    // the child never reads.
                    pollfd p { fd, POLLOUT, 0 };
                    ::poll(&p, 1, 50);
                } else if (n < 0 && errno != EINTR) {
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
            // No thread could be started: reported like a failed write, while the close gives the
            // child an empty input instead of letting it wait.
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
    std::atomic<int> m_error { 0 };
    BackgroundTask m_task;
};

} // namespace

Result<std::unique_ptr<Child>> spawn(SpawnOptions options)
{
    auto impl = TRY(spawn_impl(std::move(options), {}));
    return std::make_unique<Child>(std::move(impl));
}

Result<Output> run_capture(SpawnOptions options, CaptureOptions capture)
{
    using clock = std::chrono::steady_clock;
    // Declared before the child's state, so it outlives the on_chunk call that refers to it.
    struct Buffers {
        std::string out, err;
    } buffers;
    // Both outputs are piped whatever the caller's options say, since they are what gets
    // collected.
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    if (capture.stdin_data)
        options.stdin_mode = Stdio::Pipe;
    auto impl_ptr = TRY(spawn_impl(
        std::move(options),
        [&buffers](Stream s, std::string_view data) { (s == Stream::Stdout ? buffers.out : buffers.err).append(data); },
        Reading::Caller));
    auto& impl = *impl_ptr;
    auto& state = *impl.state;

    if (capture.on_start)
        capture.on_start(state.pid);
    // Taken after on_start, so the time spent in that call counts neither towards the timeout nor
    // towards `elapsed`.
    auto start = clock::now();
    std::optional<clock::time_point> deadline;
    if (capture.timeout)
        deadline = start + *capture.timeout;

    // Input is written by another thread while this one reads. On a single thread, a child that
    // answers while it reads could fill its output pipe and stop reading, and both sides would
    // wait for each other. The feeder is destroyed before the state it may signal.
    std::optional<StdinFeeder> feeder;
    if (capture.stdin_data)
        feeder.emplace(std::exchange(impl.stdin_fd, -1), std::move(*capture.stdin_data),
                       capture.kill_on_stdin_error ? &state : nullptr);
    CallerReader reader(state, std::exchange(impl.stdout_fd, -1), std::exchange(impl.stderr_fd, -1));

    auto ended = reader.until_exit(deadline);
    if (!ended) {
        if (deadline)
            (void)state.kill(SIGKILL);
        return std::unexpected(ended.error());
    }

    Output result;
    std::optional<ExitStatus> status = *ended;
    // The moment the end or the timeout was noticed. The grace periods below are not part of
    // `elapsed`.
    auto seen = clock::now();
    if (!status) {
        result.timed_out = true;
        (void)state.kill(SIGKILL);
        // Called before the wait below reaps the child, so the pid passed on still belongs to it.
        if (capture.on_timeout)
            capture.on_timeout(state.pid);
        auto s = state.wait_blocking();
        if (s)
            status = *s;
        // The pipes can stay open after the kill if a descendant had moved to another group, so
        // the rest of the output is read for a limited time only.
        reader.until_closed(clock::now() + capture.kill_grace);
    } else {
        // The child has ended, but something it started may still hold the pipes. With a timeout
        // of 10 s, an end after 9.8 s and a grace of 500 ms, reading goes on until 10.3 s, or only
        // until 10 s if the grace has to stay within the timeout.
        auto linger = clock::now() + capture.exit_grace;
        if (capture.grace_within_timeout && deadline && *deadline < linger)
            linger = *deadline;
        reader.until_closed(linger);
    }
    reader.finish();
    if (feeder) {
        // Stopped before the error is asked for, since the thread may still be writing and could
        // set it later.
        feeder->stop();
        result.stdin_error = feeder->error();
    }

    result.status = status.value_or(ExitStatus {});
    // Nobody else reports this child's end. It comes after both streams have ended, in the same
    // order as with a reader thread.
    if (status && state.on_exit)
        state.on_exit(*status);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(seen - start);
    result.stdout_truncated = state.out_cap.truncated();
    result.stderr_truncated = state.err_cap.truncated();
    // Converted only when complete: a character of several bytes can be split between two reads,
    // and converting each chunk alone would spoil both halves.
    result.stdout_text = utf8::lossy(buffers.out);
    result.stderr_text = utf8::lossy(buffers.err);
    return result;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::filesystem::path> cwd)
{
    auto plan = TRY(make_plan(program, args, qv::env::child_environment(), cwd));
    PipePair errp;
    TRY(make_pipe(errp));
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        child_reset_signals();
        ::setsid();
        // The program is run by a grandchild whose parent exits at once, so it passes to another
        // process to be reaped and leaves no zombie here. Not being the session's leader, it also
        // cannot gain a controlling terminal by opening one. _Fork skips the fork handlers, which
        // may not be run in this child.
        pid_t grandchild = ::_Fork();
        if (grandchild < 0)
            child_fail(errp.write, errno);
        if (grandchild > 0)
            ::_exit(0);
        child_stdio(0, Stdio::Null, -1, errp.write);
        child_stdio(1, Stdio::Null, -1, errp.write);
        child_stdio(2, Stdio::Null, -1, errp.write);
        child_exec(plan, errp.write);
    }
    int fork_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return spawn_error(fork_err);
    close_fd(errp.write);
    int st;
    // Collects the process in between, which exits right after its fork, so this wait is short.
    // How it ended doesn't matter: errors come through the pipe, a failed second fork included.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when the grandchild's exec succeeds (or when it gives up).
    int child_err = 0;
    ssize_t got;
    do
        got = ::read(errp.read, &child_err, sizeof child_err);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_err))
        return spawn_error(child_err);
    return {};
}

std::optional<std::filesystem::path> current_exe()
{
    std::error_code ec;
    // On Linux this link names the running program's file. If it cannot be read, the result is
    // nothing, not an error.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty())
        return std::nullopt;
    return p;
}

} // namespace qv::proc

namespace qv::proc {

std::string describe_exit_status(const ExitStatus& status)
{
    // Tests whether a code is there, not its value, so a success reads "exit status: 0".
    if (status.code)
        return fmt::format("exit status: {}", *status.code);
    if (status.signal) {
        // Null for a number without a name, and then the number stands alone. Signal 11 with a
        // core dump reads "signal: 11 (SIGSEGV) (core dumped)".
        const char* name = ::sigabbrev_np(*status.signal);
        std::string text = name ? fmt::format("signal: {} (SIG{})", *status.signal, name) : fmt::format("signal: {}", *status.signal);
        if (status.core_dumped)
            text += " (core dumped)";
        return text;
    }
    // Reached with neither a code nor a signal, as in the default status run_capture returns when
    // the wait after a timeout failed.
    return "unknown wait status";
}

} // namespace qv::proc
