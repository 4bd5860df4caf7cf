// The process layer's logic that no platform changes: how a stream's bytes reach the caller,
// and how run_capture times a child's run, its time-out and the grace after its end.

#include "core/process.h"

#include "core/process_internal.h"
#include "core/utf8.h"

namespace qv::proc {
namespace detail {

StreamSink::StreamSink(StreamCalls& calls, Stream stream)
    : m_calls(calls), m_stream(stream), m_cap(stream == Stream::Stdout ? calls.out_cap : calls.err_cap)
{
    // The callback holds a reference to `calls`, which must therefore outlive this sink.
    if (calls.on_line)
        m_lines.emplace([&calls, stream](std::string line) { calls.on_line(stream, std::move(line)); });
}

void StreamSink::feed(std::string_view data)
{
    data = m_cap.admit(data);
    // With a cap of 10 and 8 bytes already seen, a chunk of 5 is cut to 2 and later chunks stop
    // here.
    if (data.empty())
        return;
    if (m_calls.on_chunk)
        m_calls.on_chunk(m_stream, data);
    if (m_calls.on_data)
        m_calls.on_data(m_stream, data);
    if (m_lines)
        m_lines->feed(data);
}

void StreamSink::finish(int error)
{
    // Only the first call counts, so the end is announced once and a later error number is
    // dropped.
    if (m_finished)
        return;
    m_finished = true;
    // The unfinished last line goes out first, so that no line of this stream follows its end
    // notice.
    if (m_lines)
        m_lines->finish();
    if (m_calls.on_stream_end)
        m_calls.on_stream_end(m_stream, error);
}

} // namespace detail

Result<Output> run_capture(SpawnOptions options, CaptureOptions capture)
{
    using clock = std::chrono::steady_clock;
    struct Buffers {
        std::string out, err;
    } buffers;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    if (capture.stdin_data)
        options.stdin_mode = Stdio::Pipe;
    // The callback writes into `buffers` by reference; `buffers` is declared before `run` and so
    // is destroyed after it.
    auto run = TRY(detail::CaptureRun::start(std::move(options), [&buffers](Stream s, std::string_view data) {
        (s == Stream::Stdout ? buffers.out : buffers.err).append(data);
    }));

    if (capture.on_start)
        capture.on_start(run.pid());
    auto start = clock::now();
    std::optional<clock::time_point> deadline;
    if (capture.timeout)
        deadline = start + *capture.timeout;

    bool feeding = capture.stdin_data.has_value();
    if (feeding)
        run.feed_stdin(std::move(*capture.stdin_data), capture.kill_on_stdin_error);

    auto ended = run.read_until_exit(deadline);
    if (!ended) {
        if (deadline)
            run.kill();
        return std::unexpected(ended.error());
    }

    Output result;
    std::optional<ExitStatus> status = *ended;
    // Taken before the remaining output is drained, so the grace period does not count towards
    // `elapsed`.
    auto seen = clock::now();
    // No status means the deadline came first. The order matters: before_kill needs the child
    // still running, and on_timeout must come before wait, which reaps the child and frees its
    // pid.
    if (!status) {
        result.timed_out = true;
        if (capture.before_kill)
            capture.before_kill(run.pid());
        run.kill();
        if (capture.on_timeout)
            capture.on_timeout(run.pid());
        auto s = run.wait();
        if (s)
            status = *s;
        run.read_until_closed(clock::now() + capture.kill_grace);
    } else {
        auto linger = clock::now() + capture.exit_grace;
        // With a time-out of 5000 ms and a grace of 1000 ms, a child that ends at 4800 ms is read
        // until 5000 ms, not 5800 ms.
        if (capture.grace_within_timeout && deadline && *deadline < linger)
            linger = *deadline;
        run.read_until_closed(linger);
    }
    run.finish_reading();
    if (feeding)
        result.stdin_error = run.stop_stdin();

    // If the wait after a kill failed, the status has neither code nor signal, so success() is
    // false and no exit is reported.
    result.status = status.value_or(ExitStatus {});
    if (status)
        run.report_exit(*status);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(seen - start);
    result.stdout_truncated = run.stdout_truncated();
    result.stderr_truncated = run.stderr_truncated();
    // Converted only once whole: a character split across two chunks would be damaged if each
    // chunk were converted separately.
    result.stdout_text = utf8::lossy(buffers.out);
    result.stderr_text = utf8::lossy(buffers.err);
    return result;
}

Result<Output> run_capture(SpawnOptions options, std::optional<std::chrono::milliseconds> timeout,
                           std::optional<std::string> stdin_data)
{
    CaptureOptions capture;
    capture.timeout = timeout;
    capture.stdin_data = std::move(stdin_data);
    return run_capture(std::move(options), std::move(capture));
}

} // namespace qv::proc
