#pragma once
// Child processes: own process group, explicit environment (built from the env overlay by
// default), line-by-line output (lossy UTF-8), group kill, no inherited descriptors,
// SIGPIPE restored to default in the child, only our own children reaped.
// The interface is the same on every platform: process.cpp holds what every platform shares,
// and each platform's start, readers and reaper have a file of their own (*_posix.cpp,
// *_win32.cpp). On Windows a process group is a job object that the child is put in before it
// runs, a group kill ends the job (also after the child itself has ended), exit codes are the
// 32-bit codes taken as signed numbers and no signal is ever reported; before_exec and cwd_fd
// have no Windows form and fail the start there.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::proc {

enum class Stdio { Null, Inherit, Pipe };
enum class Stream { Stdout, Stderr };

// The system's process id.
using Pid = int;

struct ExitStatus {
    std::optional<int> code;   // normal exit
    std::optional<int> signal; // ended by a signal
    bool core_dumped = false; // with `signal`: a core was written
    bool success() const { return code && *code == 0; }
};

// The wait status in the system's usual words: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_exit_status(const ExitStatus& status);

struct SpawnOptions {
    std::string program; // a path, or a name looked up on PATH of the child environment
    std::vector<std::string> args; // without argv[0]
    std::optional<std::vector<std::string>> env; // "K=V"; default: qv::env::child_environment()
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    bool new_process_group = true;
    // The child leads a session of its own (and so its own process group), with no
    // controlling terminal; new_process_group is then implied.
    bool new_session = false;
    // Signal delivered to the child when the thread that spawned it exits (Linux
    // PR_SET_PDEATHSIG), so spawn from a long-lived thread. 0 = none.
    int parent_death_signal = 0;
    // Called from a reader thread for each line (without the newline, lossy UTF-8). A line
    // longer than 1 MiB is delivered in pieces.
    std::function<void(Stream, std::string)> on_line;
    // Called once, from the reader thread, after both streams are closed and the child has
    // been reaped. Pipes or on_exit start the reader thread; without them nothing runs in
    // the background and the caller reaps with try_wait/wait.
    std::function<void(ExitStatus)> on_exit;
    // Called from the reader thread with the bytes of a stream exactly as read (after the cap),
    // for callers that cut lines themselves; and once per stream when it ends: error 0 at end
    // of file, else the read's error number.
    std::function<void(Stream, std::string_view)> on_data;
    std::function<void(Stream, int error)> on_stream_end;
    // When the child ends, what it started in its group is killed before the child is reaped
    // (its pid, and so the group's id, cannot be taken by another process before that), so a
    // background process cannot outlive it holding the pipes. Needs new_process_group.
    bool end_group_with_leader = false;
    // Working directory given as an open directory descriptor instead of a name (so the child
    // starts in the directory that was checked); wins over `cwd`. -1: none.
    int cwd_fd = -1;
    // At most this many bytes of a piped stream reach on_line or a capture; the rest is still
    // read, so the child never stalls on a full pipe, and dropped. Nothing: no cap.
    std::optional<size_t> stdout_cap;
    std::optional<size_t> stderr_cap;
    // Run in the child after the fork, with its streams and working directory in place, right
    // before the exec (e.g. to confine it). Async-signal-safe calls only: no allocation, no
    // locks. A non-zero result is an errno value and fails the start with it.
    std::function<int()> before_exec;
};

class Child {
public:
    // Does not kill; joins the reader thread only if it has finished, else leaves it to
    // finish (and reap) on its own.
    ~Child();
    Pid pid() const { return m_pid; }
    // Sends the signal to the whole process group (or the pid when no group was made).
    // Does nothing once the child has been reaped: its pid may be someone else's by then.
    Result<void> kill_group(int sig = SIGKILL_VALUE);
    // The child is reaped by whichever of these (or the reader thread) sees its end first;
    // all of them report the same status afterwards.
    // Non-blocking: nothing while running.
    Result<std::optional<ExitStatus>> try_wait();
    // Returns once the child has ended; lines may still arrive until on_exit runs.
    Result<ExitStatus> wait();
    // Waits at most `limit`; nothing when it is still running.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
    // Writes to the child's stdin (Stdio::Pipe) and optionally closes it.
    Result<void> write_stdin(std::string_view data);
    // The same, but waits at most `limit` for a full pipe to take the rest; then fails with
    // EAGAIN's text, part of `data` possibly written.
    Result<void> write_stdin(std::string_view data, std::chrono::milliseconds limit);
    void close_stdin();

    static constexpr int SIGKILL_VALUE = 9;

    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
    Pid m_pid = -1;
};

// A failed start gives the system's error text as the message (e.g. "No such file or
// directory") with code "spawn"; errors that come from the system also carry its error number
// in `os_error`.
Result<std::unique_ptr<Child>> spawn(SpawnOptions options);

// How run_capture runs a child to its end.
struct CaptureOptions {
    // Reached: the child's group is killed and what was read so far is returned. Counted from
    // the moment the child has started.
    std::optional<std::chrono::milliseconds> timeout;
    // Fed to the child's stdin, which is then closed.
    std::optional<std::string> stdin_data;
    // Once the child has ended by itself, output still arriving is read until the pipes close,
    // but for at most this long, so a grandchild that keeps the pipes open cannot hold the
    // caller; with `grace_within_timeout`, never past the time-out either.
    std::chrono::milliseconds exit_grace { 1000 };
    bool grace_within_timeout = true;
    // The same after the time-out killed the group.
    std::chrono::milliseconds kill_grace { 100 };
    // Called with the child's pid on a time-out before its group is killed, while the child
    // still runs (e.g. to end its tree by the system's own means first).
    std::function<void(Pid)> before_kill;
    // Called with the child's pid on a time-out, right after the group was killed and before
    // the child is reaped (so what it started still shows it as parent), e.g. to end processes
    // that left the group. The child is reaped by run_capture afterwards.
    std::function<void(Pid)> on_timeout;
    // When feeding `stdin_data` fails (the child closed its input, say), the child's group is
    // killed at once, so a child that stopped reading cannot hold the caller.
    bool kill_on_stdin_error = false;
    // Called with the child's pid right after it started, before any waiting (e.g. to be able
    // to end it from elsewhere while it runs).
    std::function<void(Pid)> on_start;
};

struct Output {
    ExitStatus status;
    std::string stdout_text; // lossy UTF-8 of the bytes kept under the stream's cap
    std::string stderr_text;
    bool timed_out = false;
    bool stdout_truncated = false; // the stream's cap dropped bytes
    bool stderr_truncated = false;
    // The system's error number when writing `stdin_data` failed before all of it was written.
    int stdin_error = 0;
    // From the start until the child's end (or the time-out) was seen.
    std::chrono::milliseconds elapsed { 0 };
};

// Runs to completion, collecting both streams (they are always piped). The calling thread does
// the reading, so on_line and on_exit, when set, are called on it.
Result<Output> run_capture(SpawnOptions options, CaptureOptions capture);
Result<Output> run_capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout = {},
                           std::optional<std::string> stdin_data = {});

// Starts a program fully detached (own session, no pipes, not reaped by us beyond the
// immediate double-fork), e.g. an opener like xdg-open.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::filesystem::path> cwd = {});

// Path of the running executable.
std::optional<std::filesystem::path> current_exe();

} // namespace qv::proc
