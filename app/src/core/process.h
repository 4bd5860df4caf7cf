#pragma once
// Child processes: own process group, explicit environment (built from the env overlay by
// default), line-by-line output (lossy UTF-8), group kill, no inherited descriptors,
// SIGPIPE restored to default in the child, only our own children reaped.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "core/error.h"

namespace qv::proc {

enum class Stdio { Null, Inherit, Pipe };
enum class Stream { Stdout, Stderr };

struct ExitStatus {
    std::optional<int> code;   // normal exit
    std::optional<int> signal; // ended by a signal
    bool success() const { return code && *code == 0; }
};

struct SpawnOptions {
    std::string program; // a path, or a name looked up on PATH of the child environment
    std::vector<std::string> args; // without argv[0]
    std::optional<std::vector<std::string>> env; // "K=V"; default: qv::env::child_environment()
    std::optional<std::filesystem::path> cwd;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Pipe;
    Stdio stderr_mode = Stdio::Pipe;
    bool new_process_group = true;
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
};

class Child {
public:
    // Does not kill; joins the reader thread only if it has finished, else leaves it to
    // finish (and reap) on its own.
    ~Child();
    pid_t pid() const { return m_pid; }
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
    void close_stdin();

    static constexpr int SIGKILL_VALUE = 9;

    struct Impl;
    explicit Child(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
    pid_t m_pid = -1;
};

// A failed start gives the system's error text as the message (e.g. "No such file or
// directory") with code "spawn".
Result<std::unique_ptr<Child>> spawn(SpawnOptions options);

// Runs to completion, collecting output (lossy UTF-8). `timeout` kills the group when
// reached; what was read so far is returned. Once the child has ended, output still arriving
// is read until the pipes close, but for at most a second (less when the timeout comes
// first), so a grandchild that keeps the pipes open cannot hold the caller.
struct Output {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
};
Result<Output> run_capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout = {},
                           std::optional<std::string> stdin_data = {});

// Starts a program fully detached (own session, no pipes, not reaped by us beyond the
// immediate double-fork), e.g. an opener like xdg-open.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                            std::optional<std::filesystem::path> cwd = {});

// Path of the running executable.
std::optional<std::filesystem::path> current_exe();

} // namespace qv::proc
