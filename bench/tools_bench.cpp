// One read_file call of quorvane-tools on a 4 KiB file, from spawn to its result on standard
// output, next to `cat` of the same file through the same runner; and 64 calls at once of each.
// Run: build/bin/qv_tools_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/env.h"
#include "proc/deadline.h"

namespace fs = std::filesystem;

namespace {

// A temporary home with one 4096-byte file, and the environment that points the child processes at
// it. The folder goes when the fixture is destroyed.
struct Fixture {
    fs::path home;
    fs::path file;
    std::vector<std::string> env;

    Fixture()
    {
        std::string tmpl = (fs::temp_directory_path() / "qv-tools-bench-XXXXXX").string();
        // mkdtemp writes the final name into its argument, so it needs the string's own mutable
        // buffer.
        home = ::mkdtemp(tmpl.data());
        fs::create_directories(home / "Documents");
        file = home / "Documents/four_k.txt";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before any child reads it.
        std::ofstream(file) << std::string(4096, 'q');
        env = qv::env::child_environment({ { "HOME", home.string() } });
    }
    ~Fixture() { fs::remove_all(home); }
};

// Built on the first call and shared by all the benchmarks until the program exits. Initialisation
// of a static local is thread-safe, so the parallel calls may use it too.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// True only if the child exited by itself with code 0 and wrote exactly expect_bytes. Checking the
// size keeps a quick failure from passing as a fast run.
bool run_once(const std::string& program, std::vector<std::string> args, size_t expect_bytes)
{
    tools::proc::Command cmd { program, std::move(args) };
    cmd.env = fixture().env;
    auto outcome = tools::proc::run_with_deadline(cmd, tools::proc::RunLimits { 10000, 1 << 20, 1 << 20 });
    // Null for any outcome other than a normal exit, which then counts as a failure.
    auto* e = std::get_if<tools::proc::Exited>(&outcome);
    return e && e->code == 0 && e->stdout_text.size() == expect_bytes;
}

std::string read_params()
{
    return "{\"path\":\"" + fixture().file.string() + "\"}";
}

void BM_ToolsReadFile4K(benchmark::State& state)
{
    // Made before the loop, so that creating the fixture is not timed.
    std::string params = read_params();
    for (auto _ : state)
        if (!run_once(QV_TOOLS_PROGRAM, { "read_file", params }, 4096)) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError("read_file failed");
            break;
        }
}
// Real time, because the work is done in child processes, which this thread's CPU time would leave
// out.
BENCHMARK(BM_ToolsReadFile4K)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Cat4K(benchmark::State& state)
{
    std::string path = fixture().file.string();
    for (auto _ : state)
        if (!run_once("cat", { path }, 4096)) {
            state.SkipWithError("cat failed");
            break;
        }
}
BENCHMARK(BM_Cat4K)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 64 calls started together; one iteration is the whole batch.
void run_parallel(benchmark::State& state, const std::string& program, const std::vector<std::string>& args)
{
    for (auto _ : state) {
        std::vector<std::thread> threads;
        // Atomic, as any of the 64 threads may add to it.
        std::atomic<int> failures { 0 };
        for (int i = 0; i < 64; ++i)
            threads.emplace_back([&] {
                if (!run_once(program, args, 4096))
                    ++failures;
            });
        // All threads are joined before failures is read and before the locals they hold by
        // reference go away.
        for (auto& t : threads)
            t.join();
        if (failures) {
            state.SkipWithError("a parallel call failed");
            break;
        }
    }
}

// The parameters are built before run_parallel starts, so outside the timing. The result is for 64
// calls: 128 ms would be 2 ms of batch time per call.
void BM_ToolsReadFile64Parallel(benchmark::State& state) { run_parallel(state, QV_TOOLS_PROGRAM, { "read_file", read_params() }); }
BENCHMARK(BM_ToolsReadFile64Parallel)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Cat4K64Parallel(benchmark::State& state) { run_parallel(state, "cat", { fixture().file.string() }); }
BENCHMARK(BM_Cat4K64Parallel)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
