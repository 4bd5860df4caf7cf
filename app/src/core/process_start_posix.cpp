// The start of a child on POSIX: the program looked up on the child's PATH, posix_spawn, or
// fork/exec when a parent-death signal or a pre-exec step is asked for, and the reading or end
// watching its options ask for.

#include "core/process_posix.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"

namespace qv::proc {
namespace detail {

// Takes the error number by value, so a caller's errno is read before strerror or an allocation
// can change it. The number stays in os_error beside the text, so callers can test it without
// parsing the message.
std::unexpected<Error> os_fail(int err, std::string code)
{
    Error e(std::strerror(err), std::move(code));
    e.os_error = err;
    return std::unexpected<Error>(std::move(e));
}

std::unexpected<Error> spawn_error(int err) { return os_fail(err, "spawn"); }

// Takes the descriptor by reference and leaves -1 behind, so a second call on the same variable
// does nothing. Destructors here rely on that after an explicit close, as a stale number could by
// then name another open file.
void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace detail

namespace {

using namespace detail;

// Used only when the child's environment has no PATH entry. An entry that is present but empty is
// kept, and means the current directory.
constexpr const char* DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

// Moves a descriptor above the standard three so that a dup2 onto 0-2 never becomes a no-op
// that would keep its close-on-exec flag.
Result<int> above_stdio(int fd)
{
    if (fd > 2)
        return fd;
    // The copy is the lowest free number from 3 up. Its errno is saved before the close of the old
    // descriptor can overwrite it.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    ::close(fd);
    if (moved < 0)
        return spawn_error(err);
    return moved;
}

// Owns both ends of a pipe and closes what it still holds on every return path. An end is handed
// on by swapping in -1, which makes the destructor skip it.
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

// Returns the value of the first matching entry. The '=' must stand right after the name: for
// "PATH", the entry "PATH=/bin" has it at index 4 and gives "/bin", while "PATHEXT=x" has 'E'
// there and is passed over.
std::optional<std::string> env_lookup(const std::vector<std::string>& env, std::string_view name)
{
    for (const auto& e : env) {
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
    // A name with a slash is taken as a path and not checked here; if it is wrong, the exec
    // reports it.
    if (program.find('/') != std::string::npos)
        return program;
    std::string path = env_lookup(env, "PATH").value_or(DEFAULT_PATH);
    // Stays ENOENT unless some directory held a regular file that may not be executed. The search
    // still goes on after such a file, and EACCES is returned only if no later entry gives a
    // usable one.
    int err = ENOENT;
    size_t start = 0;
    // The test is <= so that an empty last entry gets its turn too. "/a::/b" with program x tries
    // /a/x, ./x and /b/x; an empty PATH makes one pass and tries ./x.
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
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string cwd;
    bool has_cwd = false;
    int cwd_fd = -1;

    // Call once, after both stores are filled. Each array ends in the null pointer that execve and
    // posix_spawn need to find its end.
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
    // argv[0] is the name as the caller gave it, not the path found for it.
    plan.arg_store.push_back(program);
    plan.arg_store.insert(plan.arg_store.end(), args.begin(), args.end());
    plan.env_store = std::move(env);
    // An open directory wins over a path, so a plan carries at most one of the two.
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
    // Ignored signals stay ignored across an exec, so they must be put back to default by hand.
    // The mask is cleared only after that: a signal left pending by the parent's block would
    // otherwise run one of the parent's handlers in the child.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &sa, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and glibc's own
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Sends the error number through the pipe, where the parent reads it as the result of the start.
// It leaves by _exit, so that exit handlers and buffered output copied from the parent do not run
// a second time.
[[noreturn]] void child_fail(int errfd, int err)
{
    ssize_t ignored = ::write(errfd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Marking instead of closing keeps the error pipe usable until the exec itself closes it. Where
// the system call fails, the loop closes descriptors one by one and must spare `keep`, or a failed
// exec could not be reported. An unknown or very large limit is cut to 65536 to bound the loop.
void child_mark_cloexec_from_3(int keep)
{
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536)
        max = 65536;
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
    // Runs in the new directory with the standard streams in place, and before the other
    // descriptors are marked or closed, so it can still use them. A nonzero result is sent to the
    // parent as an error number and stops the start.
    if (before_exec)
        if (int err = (*before_exec)(); err != 0)
            child_fail(errfd, err);
    child_mark_cloexec_from_3(errfd);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    // execve returns only on failure, so reaching this line means the program did not start.
    child_fail(errfd, errno);
}

// Opens /dev/null (or dups `src`) onto `target`.
void child_stdio(int target, Stdio mode, int src, int errfd)
{
    if (mode == Stdio::Inherit)
        return;
    if (mode == Stdio::Pipe) {
        // The copy made by dup2 has no close-on-exec flag, so it outlives the exec while `src`
        // does not.
        if (::dup2(src, target) < 0)
            child_fail(errfd, errno);
        return;
    }
    int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0)
        child_fail(errfd, errno);
    // If `target` was closed, open may return that very number; it is then already in place and
    // must not be closed.
    if (fd != target) {
        if (::dup2(fd, target) < 0)
            child_fail(errfd, errno);
        ::close(fd);
    }
}

// Gives -1 where the kernel has no pidfd or refuses one. That is not an error for the start: timed
// waits then poll in short sleeps, and the shared watcher turns the child down. The child must not
// have been reaped yet, or the pid could name another process.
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
    // The fast path: attributes and file actions describe what the forked child below does step by
    // step.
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
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        // Inherit adds no action, so the child keeps the parent's stream.
        auto stdio = [&](int target, Stdio mode, int src) {
            if (mode == Stdio::Pipe)
                posix_spawn_file_actions_adddup2(&fa, src, target);
            else if (mode == Stdio::Null)
                posix_spawn_file_actions_addopen(&fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        };
        stdio(0, o.stdin_mode, in_fd);
        stdio(1, o.stdout_mode, out_fd);
        stdio(2, o.stderr_mode, err_fd);
        if (plan.cwd_fd >= 0)
            posix_spawn_file_actions_addfchdir_np(&fa, plan.cwd_fd);
        else if (plan.has_cwd)
            posix_spawn_file_actions_addchdir_np(&fa, plan.cwd.c_str());
        // Must come last: the pipe ends and the directory descriptor used by the actions above may
        // be 3 or higher, and would be gone.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        pid_t pid = -1;
        int r = ::posix_spawn(&pid, plan.path.c_str(), &fa, &attr, plan.argv.data(), plan.envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns its error number and does not report through errno.
        if (r != 0)
            return spawn_error(r);
        return pid;
    }

    // Tells a failed exec from a good one. The write end is close-on-exec, so a successful exec
    // closes it and the parent reads end of file; a failure sends an int first.
    PipePair errp;
    TRY(make_pipe(errp));
    pid_t parent = ::getpid();
    sigset_t all, old;
    // All signals are blocked across the fork, so no handler of the parent can run in the child
    // before its signals are reset. The parent restores its old mask right after.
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
        if (o.parent_death_signal != 0) {
            if (::prctl(PR_SET_PDEATHSIG, o.parent_death_signal) != 0)
                child_fail(errp.write, errno);
            // The parent's pid was taken before the fork; a different one now means the child has
            // been handed to another process and the signal would never come. Nobody is left to
            // read an error, so it just exits.
            if (::getppid() != parent) // the parent died before the signal was armed
                ::_exit(127);
        }
        child_stdio(0, o.stdin_mode, in_fd, errp.write);
        child_stdio(1, o.stdout_mode, out_fd, errp.write);
        child_stdio(2, o.stderr_mode, err_fd, errp.write);
        child_exec(plan, errp.write, o.before_exec ? &o.before_exec : nullptr);
    }
    int fork_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return spawn_error(fork_err);
    // Also from here, so a kill right after the start reaches the group; not for a new
    // session, whose setsid would fail if the group were made first.
    if (o.new_process_group && !o.new_session)
        ::setpgid(pid, pid);
    // The parent's own copy has to go first, or the read below would never see end of file.
    close_fd(errp.write);
    int child_err = 0;
    ssize_t got;
    do
        got = ::read(errp.read, &child_err, sizeof child_err);
    while (got < 0 && errno == EINTR);
    // A whole int arrived, so the child failed before running the program. It is reaped here, as
    // no State exists yet that could do it, and would otherwise stay a zombie.
    if (got == static_cast<ssize_t>(sizeof child_err)) {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return spawn_error(child_err);
    }
    return pid;
}

} // namespace

namespace detail {

Result<std::unique_ptr<Child::Impl>> spawn_impl(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk,
                                                Reading reading)
{
    auto env = options.env ? std::move(*options.env) : qv::env::child_environment();
    auto plan = TRY(make_plan(options.program, options.args, std::move(env), options.cwd, options.cwd_fd));

    // A failure from here to the start returns early, and the destructors close whichever ends
    // were opened.
    PipePair in, out, err;
    if (options.stdin_mode == Stdio::Pipe)
        TRY(make_pipe(in));
    if (options.stdout_mode == Stdio::Pipe)
        TRY(make_pipe(out));
    if (options.stderr_mode == Stdio::Pipe)
        TRY(make_pipe(err));

    pid_t pid = TRY(start_child(plan, options, in.read, out.write, err.write));
    // The child has its own copies by now. A write end kept open here would hide the end of the
    // child's output from whoever reads it.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);

    // Filled in completely before the watcher or a reader gets it, since either may use it from
    // another thread at once. The options are moved from only now, as start_child still needed
    // them.
    auto state = std::make_shared<State>();
    state->pid = pid;
    state->group = options.new_process_group || options.new_session;
    state->pidfd = open_pidfd(pid);
    state->calls.on_line = std::move(options.on_line);
    state->calls.on_chunk = std::move(on_chunk);
    state->calls.on_data = std::move(options.on_data);
    state->calls.on_stream_end = std::move(options.on_stream_end);
    state->calls.out_cap = ByteCap(options.stdout_cap);
    state->calls.err_cap = ByteCap(options.stderr_cap);
    state->on_exit = std::move(options.on_exit);
    state->end_group_with_leader = options.end_group_with_leader;

    auto impl = std::make_unique<Child::Impl>();
    impl->state = state;
    impl->stdin_fd = std::exchange(in.write, -1);
    // The caller reads the pipes itself and owns both descriptors; no reader or watcher is
    // started. A stream that was not piped is -1.
    if (reading == Reading::Caller) {
        impl->stdout_fd = std::exchange(out.read, -1);
        impl->stderr_fd = std::exchange(err.read, -1);
        return impl;
    }

    // With no pipes and no stream callbacks, on_exit alone can be served by the shared watcher. If
    // that refuses, the child gets a reader of its own, with both descriptors -1. With neither
    // pipes nor on_exit nothing is started, and the child is reaped when its holder asks.
    bool pipes = out.read >= 0 || err.read >= 0;
    if (!pipes && !state->calls.any() && state->on_exit && watch_end(state))
        return impl;
    if (pipes || state->on_exit) {
        auto reader = start_reader(state, std::exchange(out.read, -1), std::exchange(err.read, -1));
        // The child already runs, but the caller will get no handle to it, so it is killed, with
        // its group if it leads one, and reaped before the error is returned.
        if (!reader) {
            ::kill(state->group ? -pid : pid, SIGKILL);
            (void)state->wait_blocking();
            return fail(fmt::format("cannot start reader thread: {}", reader.error().message), "spawn");
        }
        impl->reader = std::move(*reader);
    }
    return impl;
}

} // namespace detail

Result<std::unique_ptr<Child>> spawn(SpawnOptions options)
{
    auto impl = TRY(spawn_impl(std::move(options), {}));
    return std::make_unique<Child>(std::move(impl));
}

// Forks twice: the first child starts a new session and exits, so the program is adopted by
// another process and never becomes a zombie of this one. Not being the session leader, it cannot
// pick up a controlling terminal either. The caller learns whether the exec worked, but gets no
// pid.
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
        // _Fork skips the fork handlers, which makes it async-signal-safe as a child of a threaded
        // process needs.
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
    // Reaps the first child, which exits at once; its status is not needed, as a failed second
    // fork is reported through the pipe.
    int st;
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

// Reads the link the kernel keeps to the running program, so the answer does not depend on argv[0]
// or PATH. It is empty when the link cannot be read, for instance without /proc mounted.
std::optional<std::filesystem::path> current_exe()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty())
        return std::nullopt;
    return p;
}

} // namespace qv::proc
