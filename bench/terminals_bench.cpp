// Terminal sessions: throughput of 100 MB streamed through the poll path (child -> pipe ->
// line chunks -> qv_terminal_poll), next to cat of the same file into a pipe read directly;
// and the latency from a child's write to the poll answer that carries it (p50/p99).
// Run: build/bin/qv_terminals_bench [megabytes] [rounds] [--no-latency]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/json_fast.h"
#include "core/process.h"
#include "dispatch/command.h"
#include "support/temp_home.h"
#include "terminals/terminal_sessions.h"

namespace {

using namespace qv;
using namespace std::chrono;
using Clock = steady_clock;

double seconds(Clock::duration d) { return duration<double>(d).count(); }

// Lines of 99 bytes and a line feed.
void write_data(const std::filesystem::path& file, size_t bytes)
{
    // Each line is 100 bytes in all, and whole lines are written until the size is reached: asking
    // for 250 bytes gives 300.
    std::string line(99, 'x');
    line += '\n';
    std::ofstream out(file, std::ios::binary);
    for (size_t done = 0; done < bytes; done += line.size())
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// What one arm measured. A run whose child could not be started returns it with all fields zero.
struct Streamed {
    double secs = 0;
    size_t bytes = 0;
    uint64_t chunks = 0;
    uint64_t dropped = 0;
    size_t text_bytes = 0;
};

// As the page does, but polling as fast as answers come; `as_text`: each answer is also written
// as the JSON text that the page receives.
Streamed through_poll(const std::filesystem::path& file, bool as_text = false)
{
    terminals::TerminalSessions sessions { qv::system_clock() };
    Streamed out;
    auto t0 = Clock::now();
    auto id = sessions.start_launch("bash", { "cat", { file.string() }, {} });
    if (!id)
        return out;
    uint64_t since = 0;
    // Counts chunks on the "system" stream; the session is taken as finished after the second, not
    // at the first empty answer, which may only mean that no output is ready yet.
    int closed = 0;
    while (closed < 2) {
        auto r = sessions.poll(*id, since);
        if (!r)
            break;
        // The text is built inside the timed span, so its cost shows in secs; only its size is
        // kept.
        if (as_text) {
            std::string text;
            if (!append_json(text, dispatch::to_reply(*r)))
                break;
            out.text_bytes += text.size();
        }
        for (const auto& c : r->chunks) {
            // Sequence numbers rise by one, so a jump means that chunks went before this poll.
            // With since = 4 and a first seq of 8, chunks 5, 6 and 7 are lost and 3 is added.
            if (c.seq != since + 1)
                out.dropped += c.seq - since - 1;
            since = c.seq;
            if (c.stream == "system")
                ++closed;
            else
                out.bytes += c.data.size();
        }
        // Waits only when nothing came; while data flows, the next poll follows at once, so the
        // pause does not hold back throughput.
        if (r->chunks.empty())
            std::this_thread::sleep_for(microseconds(200));
    }
    out.secs = seconds(Clock::now() - t0);
    // The last sequence number seen, so it counts lost chunks and "system" ones too, as the total
    // that dropped is set against.
    out.chunks = since;
    return out;
}

// The baseline: the same file through cat and the process layer, with no session, chunks or
// polling. The callback only counts bytes.
Streamed bare_cat(const std::filesystem::path& file)
{
    Streamed out;
    // Atomic because the data callback may run on another thread than the one that waits below.
    std::atomic<size_t> bytes { 0 };
    std::promise<void> ended;
    auto t0 = Clock::now();
    proc::SpawnOptions o;
    o.program = "cat";
    o.args = { file.string() };
    o.on_data = [&](proc::Stream, std::string_view d) { bytes += d.size(); };
    // Runs once both pipes have closed and the child is reaped.
    o.on_exit = [&](proc::ExitStatus) { ended.set_value(); };
    // Taken before the spawn, so the future is ready however soon the child exits.
    auto done = ended.get_future();
    auto child = proc::spawn(std::move(o));
    if (!child)
        return out;
    // Both callbacks refer to locals of this function, so it must not return before on_exit has
    // run. The wait also makes the byte count final.
    done.wait();
    out.secs = seconds(Clock::now() - t0);
    out.bytes = bytes.load();
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The child stamps each line with the wall clock right as it writes it.
std::vector<double> latencies_ms(int samples, microseconds poll_every)
{
    terminals::TerminalSessions sessions { qv::system_clock() };
    std::vector<double> out;
    auto id = sessions.start_launch(
        "bash", { "bash", { "-c", "for i in $(seq 1 " + std::to_string(samples) + "); do date +%s%N; sleep 0.005; done" }, {} });
    if (!id)
        return out;
    uint64_t since = 0;
    int closed = 0;
    while (closed < 2) {
        auto r = sessions.poll(*id, since);
        if (!r)
            break;
        // Read once per answer, right after the poll returns, so all its chunks share one arrival
        // time. It must be the system clock, since the child's stamps are nanoseconds since the
        // epoch.
        auto now_ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
        for (const auto& c : r->chunks) {
            since = c.seq;
            if (c.stream == "system") {
                ++closed;
                continue;
            }
            // Parsing stops at the first character that is not a digit, so a chunk gives one
            // sample, from its first line. Text without a number gives 0 and is skipped. A
            // difference of 2,500,000 ns is stored as 2.5 ms.
            long long stamp = std::atoll(c.data.c_str());
            if (stamp > 0)
                out.push_back(static_cast<double>(now_ns - stamp) / 1e6);
        }
        // Sleeps after every poll, even one that brought data: the interval is part of the latency
        // being measured.
        std::this_thread::sleep_for(poll_every);
    }
    return out;
}

// With an even count this is the upper of the two middle values: four rounds take index 2, as do
// five.
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

} // namespace

// Arguments: [megabytes] [rounds] [--no-latency]. The arms alternate, round by round.
int main(int argc, char** argv)
{
    // The arguments go by position, so --no-latency is seen only in third place, after both
    // numbers. Rounds below 1 become 1.
    size_t mb = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 100;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bool latency = !(argc > 3 && std::string(argv[3]) == "--no-latency");
    testing::TempDir dir;
    auto file = dir / "data.txt";
    // Megabytes here are decimal, as in the rates below, so 100 means 100,000,000 bytes.
    write_data(file, mb * 1000 * 1000);
    double total_mb = static_cast<double>(mb * 1000 * 1000) / 1e6;

    std::vector<double> bare_rates, poll_rates, stream_rates, text_rates;
    uint64_t dropped = 0, chunks = 0, text_dropped = 0;
    std::printf("%-6s %-34s %10s %10s %12s %10s\n", "round", "throughput", "MB", "seconds", "MB/s", "dropped");
    for (int round = 1; round <= rounds; ++round) {
        auto bare = bare_cat(file);
        auto polled = through_poll(file);
        double bare_rate = static_cast<double>(bare.bytes) / 1e6 / bare.secs;
        double poll_rate = static_cast<double>(polled.bytes) / 1e6 / polled.secs;
        bare_rates.push_back(bare_rate);
        poll_rates.push_back(poll_rate);
        // Rates the whole file over the polled time, while poll_rate counts only the bytes that
        // reached the poller. If 80 of 100 MB arrive in 0.5 s, this is 200 MB/s and poll_rate is
        // 160; with nothing dropped they agree.
        stream_rates.push_back(total_mb / polled.secs);
        dropped += polled.dropped;
        chunks += polled.chunks;
        std::printf("%-6d %-34s %10.1f %10.3f %12.1f %10s\n", round, "cat into a pipe, read directly", static_cast<double>(bare.bytes) / 1e6,
                    bare.secs, bare_rate, "-");
        std::printf("%-6d %-34s %10.1f %10.3f %12.1f %10llu\n", round, "session, through qv_terminal_poll", static_cast<double>(polled.bytes) / 1e6,
                    polled.secs, poll_rate, static_cast<unsigned long long>(polled.dropped));
        // A separate run, so writing JSON does not slow the plain polled figure.
        auto text = through_poll(file, true);
        double text_rate = static_cast<double>(text.bytes) / 1e6 / text.secs;
        text_rates.push_back(text_rate);
        text_dropped += text.dropped;
        std::printf("%-6d %-34s %10.1f %10.3f %12.1f %10llu\n", round, "  and each answer as JSON text", static_cast<double>(text.bytes) / 1e6,
                    text.secs, text_rate, static_cast<unsigned long long>(text.dropped));
    }
    double bare_med = median(bare_rates), poll_med = median(poll_rates), stream_med = median(stream_rates);
    std::printf("\nmedians over %d rounds: cat into a pipe %.1f MB/s; the session read all %.0f MB at %.1f MB/s (%.2fx); "
                "the poller received %.1f MB/s (%.2fx); %llu of %llu chunks went before the poller read them, each gap "
                "told by the next answer's first seq\n",
                rounds, bare_med, total_mb, stream_med, stream_med / bare_med, poll_med, poll_med / bare_med,
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(chunks));
    double text_med = median(text_rates);
    std::printf("with each answer written as the page's JSON text: %.1f MB/s of lines (%.2fx), %llu chunks went before the poller\n",
                text_med, text_med / bare_med, static_cast<unsigned long long>(text_dropped));

    if (!latency)
        return 0;
    std::printf("\n%-34s %10s %10s %10s\n", "write -> poll answer latency", "samples", "p50 ms", "p99 ms");
    for (auto every : { microseconds(1000), microseconds(100000) }) {
        // The slow interval takes 60 samples and the fast one 300.
        auto lat = latencies_ms(every.count() >= 100000 ? 60 : 300, every);
        std::printf("%-34s %10zu %10.2f %10.2f\n", every.count() >= 100000 ? "polled every 100 ms (the page)" : "polled every 1 ms", lat.size(),
                    percentile(lat, 0.5), percentile(lat, 0.99));
    }
    std::printf("\nLatency is dominated by the page's 100 ms poll interval; the pipe-to-chunk path itself adds the 1 ms figures.\n");
    return 0;
}
