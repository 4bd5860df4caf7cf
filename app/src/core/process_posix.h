#pragma once
// The POSIX side of the process layer, shared by its three files: the start of a child
// (process_start_posix.cpp), the readers of its pipes (process_readers_posix.cpp) and the
// watching of its end (process_reaper_posix.cpp). Only those files include it.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/background_task.h"
#include "core/process.h"
#include "core/process_internal.h"

namespace qv::proc::detail {

// The system's text for `err`, with the number kept beside it.
std::unexpected<Error> os_fail(int err, std::string code);
std::unexpected<Error> spawn_error(int err);
void close_fd(int& fd);
ExitStatus decode_status(int wait_status);

// A child as its handle, its reader and the end watcher share it.
struct State {
    pid_t pid = -1;
    bool group = true;
    bool end_group_with_leader = false;
    int pidfd = -1;
    // Written to stop a reader blocked in poll.
    int wake = -1;

    std::mutex mutex;
    std::optional<ExitStatus> status;
    std::atomic<bool> abandon { false };

    StreamCalls calls;
    std::function<void(ExitStatus)> on_exit;

    ~State();

    // Caller holds the mutex. Reaps without blocking.
    Result<std::optional<ExitStatus>> reap_locked();
    Result<std::optional<ExitStatus>> reap();
    // Blocks until the child has ended (without reaping), then reaps it.
    Result<ExitStatus> wait_blocking();
    Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
    // To the group, or the pid when no group was made; nothing once reaped.
    Result<void> kill(int sig);
    // The end of the watching: reaps the child and reports its end when `report`.
    void finish(bool report);
    // Tells the reader to stop (the program ends) without waiting for the child.
    void stop_reading();
};

// The reader thread of a child with pipes or an on_exit: it reads both pipes until they close,
// reaps the child, then reports its end. Takes the descriptors (-1: none).
Result<BackgroundTask> start_reader(std::shared_ptr<State> state, int out_fd, int err_fd);

// Hands a child that has an on_exit and no pipes to the one thread that reports the end of all
// such children. False when it cannot be watched there: it then needs a reader of its own.
bool watch_end(const std::shared_ptr<State>& state);
// Takes over the reader of a handle that went while its child still ran: it reads on until the
// child ends.
void adopt_reader(BackgroundTask reader);

// Whether the caller reads the pipes itself (run_capture) or a reader thread does.
enum class Reading { Thread, Caller };

// What spawn and run_capture share: the child started and its reading set up. With
// Reading::Caller, its pipes' read ends are left in the handle.
Result<std::unique_ptr<Child::Impl>> spawn_impl(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk,
                                                Reading reading = Reading::Thread);

} // namespace qv::proc::detail

namespace qv::proc {

struct Child::Impl {
    std::shared_ptr<detail::State> state;
    BackgroundTask reader;
    int stdin_fd = -1;
    // The pipes' read ends when the caller reads them itself instead of a reader thread.
    int stdout_fd = -1;
    int stderr_fd = -1;

    // A reader still running is handed to the group of readers whose handle went.
    ~Impl();
};

} // namespace qv::proc
