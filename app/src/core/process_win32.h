#pragma once
// The Windows side of the process layer, shared by its three files: the start of a child
// (process_start_win32.cpp), the readers of its pipes (process_readers_win32.cpp) and the
// watching of its end (process_reaper_win32.cpp). Only those files include it.
//
// A "process group" here is a job object: the child is put in a job of its own before it runs,
// so what it starts is in the job too and a group kill ends them all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

#include "core/process.h"
#include "core/process_internal.h"

namespace qv::proc::detail {

// The system's text for `err` (a GetLastError value), "... (os error N)", code `code`.
std::unexpected<Error> win_fail(DWORD err, std::string code);
void close_handle(HANDLE& h);

// What the pipe threads of one child hand to the thread that delivers it (a reader thread, or
// run_capture's caller): the streams' bytes in the order they came, and their ends.
struct PipeQueue {
    struct Item {
        Stream stream;
        std::string data;
        bool end = false;
        int error = 0;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> items;
    int open = 0; // pipe threads still reading
    bool closed = false; // nobody delivers any more: what still comes is dropped
};

// One thread that reads `pipe` (which it owns and closes) into the queue until the writers have
// closed it or the read is cancelled. Detached: it keeps the queue alive by itself.
bool start_pipe_thread(const std::shared_ptr<PipeQueue>& queue, Stream stream, HANDLE pipe);
// Ends a blocked read of every pipe thread of the queue, and drops what they still read.
void close_queue(const std::shared_ptr<PipeQueue>& queue);

// A child as its handle, its reader and the end watcher share it.
struct State {
    HANDLE process = nullptr;
    HANDLE job = nullptr; // the child's group, when one was made
    DWORD pid = 0;

    std::mutex mutex;
    std::optional<ExitStatus> status;
    std::atomic<bool> abandon { false };

    StreamCalls calls;
    std::function<void(ExitStatus)> on_exit;
    std::shared_ptr<PipeQueue> queue; // with pipes
    // Woken when the reader is told to stop.
    std::condition_variable* wake = nullptr;

    ~State();

    Result<std::optional<ExitStatus>> reap();
    Result<ExitStatus> wait_blocking();
    Result<std::optional<ExitStatus>> wait_until(std::chrono::steady_clock::time_point deadline);
    // The job when there is one, else the process; nothing once it has ended.
    Result<void> kill();
    void finish(bool report);
    void stop_reading();
};

// Delivers the queue's items to the child's sinks on the calling thread until `done` holds
// (checked after each item and at least every `tick`) or `until` has passed; false then.
bool deliver(PipeQueue& queue, StreamSink& out, StreamSink& err, std::optional<std::chrono::steady_clock::time_point> until,
             const std::function<bool()>& done);

// The reader thread of a child with pipes or an on_exit.
Result<void> start_reader(std::shared_ptr<State> state);

enum class Reading { Thread, Caller };

Result<std::unique_ptr<Child::Impl>> spawn_impl(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk,
                                                Reading reading = Reading::Thread);

} // namespace qv::proc::detail

namespace qv::proc {

struct Child::Impl {
    std::shared_ptr<detail::State> state;
    HANDLE stdin_pipe = nullptr;
    std::mutex stdin_mutex;
    // The reader thread, detached; it ends on its own once the streams and the child have.
    bool reader = false;

    ~Impl();
};

} // namespace qv::proc
