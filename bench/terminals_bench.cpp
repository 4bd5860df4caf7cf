// Terminal sessions: throughput of 100 MB streamed through the poll path (child -> pipe ->
// line chunks -> qv_terminal_poll), next to cat of the same file into a pipe read directly;
// and the latency from a child's write to the poll answer that carries it (p50/p99).
// Run: build/bin/qv_terminals_bench [megabytes]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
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
    std::string line(99, 'x');
    line += '\n';
    std::ofstream out(file, std::ios::binary);
    for (size_t done = 0; done < bytes; done += line.size())
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

struct Streamed {
    double secs = 0;
    size_t bytes = 0;
    uint64_t chunks = 0;
    uint64_t dropped = 0;
};

// As the page does, but polling as fast as answers come.
Streamed through_poll(const std::filesystem::path& file)
{
    terminals::TerminalSessions sessions;
    Streamed out;
    auto t0 = Clock::now();
    auto id = sessions.start_launch("bash", { "cat", { file.string() }, {} });
    if (!id)
        return out;
    uint64_t since = 0;
    int closed = 0;
    while (closed < 2) {
        auto r = sessions.poll(*id, since);
        if (!r)
            break;
        for (const auto& c : r->chunks) {
            if (c.seq != since + 1)
                out.dropped += c.seq - since - 1;
            since = c.seq;
            if (c.stream == "system")
                ++closed;
            else
                out.bytes += c.data.size();
        }
        if (r->chunks.empty())
            std::this_thread::sleep_for(microseconds(200));
    }
    out.secs = seconds(Clock::now() - t0);
    out.chunks = since;
    return out;
}

Streamed bare_cat(const std::filesystem::path& file)
{
    Streamed out;
    std::atomic<size_t> bytes { 0 };
    std::promise<void> ended;
    auto t0 = Clock::now();
    proc::SpawnOptions o;
    o.program = "cat";
    o.args = { file.string() };
    o.on_data = [&](proc::Stream, std::string_view d) { bytes += d.size(); };
    // Runs once both pipes have closed and the child is reaped.
    o.on_exit = [&](proc::ExitStatus) { ended.set_value(); };
    auto done = ended.get_future();
    auto child = proc::spawn(std::move(o));
    if (!child)
        return out;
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
    terminals::TerminalSessions sessions;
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
        auto now_ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
        for (const auto& c : r->chunks) {
            since = c.seq;
            if (c.stream == "system") {
                ++closed;
                continue;
            }
            long long stamp = std::atoll(c.data.c_str());
            if (stamp > 0)
                out.push_back(static_cast<double>(now_ns - stamp) / 1e6);
        }
        std::this_thread::sleep_for(poll_every);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    size_t mb = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 100;
    testing::TempDir dir;
    auto file = dir / "data.txt";
    write_data(file, mb * 1000 * 1000);

    auto bare = bare_cat(file);
    auto polled = through_poll(file);
    double bare_rate = static_cast<double>(bare.bytes) / 1e6 / bare.secs;
    double poll_rate = static_cast<double>(polled.bytes) / 1e6 / polled.secs;
    std::printf("%-34s %10s %10s %12s %10s\n", "throughput", "MB", "seconds", "MB/s", "dropped");
    std::printf("%-34s %10.1f %10.3f %12.1f %10s\n", "cat into a pipe, read directly", static_cast<double>(bare.bytes) / 1e6, bare.secs, bare_rate, "-");
    std::printf("%-34s %10.1f %10.3f %12.1f %10llu\n", "session, through qv_terminal_poll", static_cast<double>(polled.bytes) / 1e6, polled.secs,
                poll_rate, static_cast<unsigned long long>(polled.dropped));

    std::printf("\n%-34s %10s %10s %10s\n", "write -> poll answer latency", "samples", "p50 ms", "p99 ms");
    for (auto every : { microseconds(1000), microseconds(100000) }) {
        auto lat = latencies_ms(every.count() >= 100000 ? 60 : 300, every);
        std::printf("%-34s %10zu %10.2f %10.2f\n", every.count() >= 100000 ? "polled every 100 ms (the page)" : "polled every 1 ms", lat.size(),
                    percentile(lat, 0.5), percentile(lat, 0.99));
    }
    std::printf("\nclosing note: the poll path streams at %.2fx the speed of cat into a pipe (%.1f vs %.1f MB/s); "
                "%llu of %llu chunks were dropped by the 5000-chunk buffer while the poller caught up. "
                "Latency is dominated by the page's 100 ms poll interval; the pipe-to-chunk path itself adds "
                "the 1 ms figures.\n",
                poll_rate / bare_rate, poll_rate, bare_rate, static_cast<unsigned long long>(polled.dropped),
                static_cast<unsigned long long>(polled.chunks));
    return 0;
}
