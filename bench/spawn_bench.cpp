// Spawn-to-exit of /bin/true through the process layer next to a bare posix_spawn, and a whole
// capture of it.
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include "core/process.h"

namespace {

void BM_BarePosixSpawnTrue(benchmark::State& state)
{
    char arg0[] = "true";
    char* argv[] = { arg0, nullptr };
    for (auto _ : state) {
        pid_t pid;
        if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int st;
        ::waitpid(pid, &st, 0);
    }
}
BENCHMARK(BM_BarePosixSpawnTrue)->UseRealTime();

// 0: no pipes (no reader thread); 1: stdout and stderr piped (the default, with the reader
// thread); 2: no pipes with a parent-death signal (the fork/exec path); 3: no pipes in a new
// session (as the agent worker starts).
void BM_ProcessLayerSpawnTrue(benchmark::State& state)
{
    auto mode = state.range(0);
    for (auto _ : state) {
        qv::proc::SpawnOptions o;
        o.program = "/bin/true";
        if (mode != 1) {
            o.stdout_mode = qv::proc::Stdio::Null;
            o.stderr_mode = qv::proc::Stdio::Null;
        }
        if (mode == 2)
            o.parent_death_signal = SIGTERM;
        if (mode == 3)
            o.new_session = true;
        auto child = qv::proc::spawn(std::move(o));
        if (!child) {
            state.SkipWithError(child.error().message.c_str());
            break;
        }
        auto st = (*child)->wait();
        benchmark::DoNotOptimize(st);
    }
}
BENCHMARK(BM_ProcessLayerSpawnTrue)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("mode")->UseRealTime();

// run_capture with a time-out and byte caps, as the tools' runner calls it.
void BM_ProcessLayerCaptureTrue(benchmark::State& state)
{
    for (auto _ : state) {
        qv::proc::SpawnOptions o;
        o.program = "/bin/true";
        o.stdout_cap = 1 << 20;
        o.stderr_cap = 1 << 20;
        auto out = qv::proc::run_capture(std::move(o), std::chrono::milliseconds(10000));
        if (!out) {
            state.SkipWithError(out.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ProcessLayerCaptureTrue)->UseRealTime();

} // namespace
