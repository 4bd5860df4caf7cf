#pragma once
// What the files of the process layer share on every platform: the way a stream's bytes reach
// the caller's calls, and the platform side of run_capture. Only core/process*.cpp include it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/line_splitter.h"
#include "core/process.h"

namespace qv::proc::detail {

// The caller's calls for a child's streams, and the caps before them.
struct StreamCalls {
    std::function<void(Stream, std::string)> on_line;
    // run_capture's collector: the bytes kept under the cap, ahead of on_data.
    std::function<void(Stream, std::string_view)> on_chunk;
    std::function<void(Stream, std::string_view)> on_data;
    std::function<void(Stream, int)> on_stream_end;
    // Applied by the reading thread only; read by others once it has stopped.
    ByteCap out_cap;
    ByteCap err_cap;

    bool any() const { return on_line || on_chunk || on_data || on_stream_end; }
};

// One stream on its way from the pipe: the cap first, then the raw chunk and the lines.
class StreamSink {
public:
    StreamSink(StreamCalls& calls, Stream stream);
    void feed(std::string_view data);
    // error 0 at end of file, else the read's error number.
    void finish(int error = 0);

private:
    StreamCalls& m_calls;
    Stream m_stream;
    ByteCap& m_cap;
    std::optional<LineSplitter> m_lines;
    bool m_finished = false;
};

// A child that run_capture runs to its end: both streams piped and read on the calling thread
// (it blocks anyway, and a thread of its own would cost more than the read loop), its stdin
// fed from a thread of its own. Each platform implements it.
class CaptureRun {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts the child with stdout and stderr piped; `on_chunk` gets what passes the caps.
    static Result<CaptureRun> start(SpawnOptions options, std::function<void(Stream, std::string_view)> on_chunk);
    CaptureRun(CaptureRun&&) noexcept;
    CaptureRun& operator=(CaptureRun&&) noexcept;
    // Stops reading and feeding, without waiting for the child.
    ~CaptureRun();

    Pid pid() const;
    // Writes `data` to the child's stdin (which must be piped), then closes it; with
    // `kill_on_error`, a failed write kills the child's group at once.
    void feed_stdin(std::string data, bool kill_on_error);
    // Reads until the child has ended (and reaps it) or `deadline` has passed: nothing then.
    Result<std::optional<ExitStatus>> read_until_exit(std::optional<TimePoint> deadline);
    // Reads until both pipes have closed or `until` has passed.
    void read_until_closed(TimePoint until);
    // Closes both pipes, ending their streams.
    void finish_reading();
    // Ends the feeding; the system's error number of the write that failed, or 0.
    int stop_stdin();
    void kill();
    Result<ExitStatus> wait();
    // The caller's on_exit, if any.
    void report_exit(const ExitStatus& status);
    bool stdout_truncated() const;
    bool stderr_truncated() const;

    struct Impl;

private:
    explicit CaptureRun(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace qv::proc::detail
