/*
 * Spawns the command with posix_spawnp in a process group of its own, with a pipe for each output
 * stream, and watches it from a single loop. Each round asks whether the child has ended, then
 * whether the deadline has passed, then waits briefly while reading output. Both endings drain the
 * pipes for the grace period before the result is built. Descriptors pass from the pipe holder to
 * the captures after the spawn, and from then on each return has to close them explicitly.
 */
#include "proc/deadline.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/utf8.h"
#include "exec/text_util.h"

extern char** environ;

namespace tools::proc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t READ_CHUNK = 16384;

// The reading end of one stream and the first `cap` bytes that came from it. It has no destructor,
// so whoever holds it closes `fd`.
struct Capture {
    int fd = -1;
    uint64_t cap = 0;
    std::string kept;
    bool truncated = false;

    bool open() const { return fd >= 0; }

    // One read; closes the end at end of file or on a read error.
    void read_once()
    {
        char buf[READ_CHUNK];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // Nothing to read yet, or a signal came in between: the stream stays open for the next
        // round.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        size_t got = static_cast<size_t>(n);
        // Bytes past the cap are read and dropped, so the child does not block on a full pipe.
        // With a cap of 100, 90 bytes kept and 30 read, room is 10: ten are appended and
        // `truncated` is set. Output of exactly 100 bytes leaves it unset.
        uint64_t room = cap > kept.size() ? cap - kept.size() : 0;
        size_t take = static_cast<size_t>(std::min<uint64_t>(room, got));
        kept.append(buf, take);
        if (got > take)
            truncated = true;
    }
};

// Closes what is still held on an early return. An entry set to -1 has been closed or handed on.
struct Pipes {
    int fds[4] = { -1, -1, -1, -1 };
    ~Pipes()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

uint64_t ms_since(Clock::time_point start)
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits up to `wait` for output or the child's end, reading what arrives.
void pump(Capture& out, Capture& err, int pidfd, std::chrono::milliseconds wait)
{
    pollfd pfds[3];
    // Runs parallel to `pfds`; a null owner marks the slot of the pid handle, which wakes the poll
    // but is not read.
    Capture* owners[3] = {};
    nfds_t n = 0;
    for (Capture* c : { &out, &err }) {
        if (c->open()) {
            pfds[n] = { c->fd, POLLIN, 0 };
            owners[n++] = c;
        }
    }
    if (pidfd >= 0)
        pfds[n++] = { pidfd, POLLIN, 0 };
    if (n == 0) {
        // Nothing to watch without a pid handle: look again soon.
        ::usleep(static_cast<useconds_t>(std::min<int64_t>(wait.count(), 10)) * 1000);
        return;
    }
    int timeout = static_cast<int>(std::max<int64_t>(0, wait.count()));
    // Without a pid handle the poll cannot notice the child's end, so it waits at most 10 ms
    // before the caller looks again.
    if (pidfd < 0)
        timeout = std::min(timeout, 10);
    int r = ::poll(pfds, n, timeout);
    if (r <= 0)
        return;
    // A hang-up is read too: that read reaches end of file and closes the stream, which otherwise
    // would wake every later poll at once.
    for (nfds_t i = 0; i < n; ++i)
        if (owners[i] && (pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            owners[i]->read_once();
}

// Reads until both streams close or the grace runs out. The limit is needed because a background
// process may hold a pipe open long after the child is gone. A grace of zero reads nothing more.
void drain(Capture& out, Capture& err, std::chrono::milliseconds grace)
{
    auto end = Clock::now() + grace;
    while (out.open() || err.open()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        pump(out, err, -1, std::min(left, std::chrono::milliseconds(50)));
    }
}

std::optional<int32_t> exit_code(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

} // namespace

std::string stdout_text(std::string_view kept, bool truncated, uint64_t cap)
{
    // The cap counted raw bytes, so it may have split a character; the conversion deals with the
    // broken end, and the text's length can differ from `cap`.
    std::string text = qv::utf8::lossy(kept);
    if (truncated)
        text += fmt::format("\n\n[output truncated at {} bytes; command produced more]", cap);
    return text;
}

std::string stderr_text(std::string_view kept, bool truncated, uint64_t cap)
{
    std::string text = qv::utf8::lossy(kept);
    if (truncated)
        text += fmt::format("\n\n[stderr truncated at {} bytes]", cap);
    return text;
}

RunOutcome run_with_deadline(const Command& command, const RunLimits& limits, std::chrono::milliseconds grace)
{
    Pipes pipes;
    // Entries 0 and 1 are the read and write ends for stdout, 2 and 3 those for stderr. The
    // originals close on exec; the copies made by dup2 do not carry that flag.
    if (::pipe2(pipes.fds, O_CLOEXEC) != 0 || ::pipe2(pipes.fds + 2, O_CLOEXEC) != 0)
        return Failed { "failed to spawn command: " + exec::os_error(errno) };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, pipes.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.fds[3], STDERR_FILENO);
    // File actions run in the order they were added, so the directory change has to come before
    // the close below, which would take `cwd_fd` away.
    if (command.cwd_fd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, command.cwd_fd);
    // Nothing of ours but the three standard streams reaches the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // The tool ignores SIGPIPE for itself; the command gets the usual dispositions back.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group numbered like the child's pid, which is what lets the kill at the
    // deadline address `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& a : command.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    char** env = environ;
    // An empty list still yields the closing null pointer and so an empty environment; an absent
    // list leaves `environ` in use.
    if (command.env) {
        for (const auto& e : *command.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        env = envp.data();
    }

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so `errno` is not consulted.
    if (rc != 0)
        return Failed { "failed to spawn command: " + exec::os_error(rc) };

    ::close(pipes.fds[1]);
    ::close(pipes.fds[3]);
    // While we held a write end, the streams could not reach end of file. The -1 keeps the
    // destructor from closing the same numbers again.
    pipes.fds[1] = pipes.fds[3] = -1;
    Capture out { pipes.fds[0], limits.stdout_cap };
    Capture err { pipes.fds[2], limits.stderr_cap };
    pipes.fds[0] = pipes.fds[2] = -1; // owned by the captures from here on
    for (Capture* c : { &out, &err })
        ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
    // A negative result, as on a kernel without this call, is accepted: the loop then falls back
    // to short polls.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto close_all = [&] {
        for (Capture* c : { &out, &err })
            if (c->open()) {
                ::close(c->fd);
                c->fd = -1;
            }
        if (pidfd >= 0)
            ::close(pidfd);
    };

    auto start = Clock::now();
    while (true) {
        int status = 0;
        // Asked before the deadline test, so a child that has already ended counts as exited even
        // if its time is also up.
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w < 0 && errno != EINTR) {
            std::string message = "failed to wait on command: " + exec::os_error(errno);
            close_all();
            return Failed { std::move(message) };
        }
        if (w == pid) {
            drain(out, err, grace);
            Exited done { exit_code(status), stdout_text(out.kept, out.truncated, out.cap),
                          stderr_text(err.kept, err.truncated, err.cap) };
            close_all();
            return done;
        }
        uint64_t elapsed = ms_since(start);
        // The child is not reaped yet, so its pid cannot have been reused when the group is
        // killed. The wait that follows can block because SIGKILL cannot be caught.
        if (elapsed >= limits.timeout_ms) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            drain(out, err, grace);
            TimedOut done { elapsed, stdout_text(out.kept, out.truncated, out.cap),
                            stderr_text(err.kept, err.truncated, err.cap) };
            close_all();
            return done;
        }
        uint64_t left = limits.timeout_ms - elapsed;
        // Waits in steps of at most 100 ms, the last one cut to the time left: a silent child with
        // a 250 ms limit gets about 100, 100 and 50.
        pump(out, err, pidfd, std::chrono::milliseconds(std::min<uint64_t>(left, 100)));
    }
}

} // namespace tools::proc
