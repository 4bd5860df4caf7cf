// Start-up discovery of 200 installed modules, and one module call round trip (spawn, JSON in,
// JSON out) next to spawning the same program bare.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/log.h"
#include "modules/dispatcher.h"
#include "modules/installer.h"
#include "modules/registry.h"
#include "modules/module_fixtures.h"
#include "support/cloud_client.h"
#include "support/temp_home.h"

namespace {

namespace stdfs = std::filesystem;
using namespace qv::modules;

// Lays out one folder per module, named module-000 to module-199 for the argument 200, each with a
// manifest and an empty bin folder. This happens before the timed loop.
void BM_DiscoverInstalledModules(benchmark::State& state)
{
    qv::testing::TempDir dir;
    auto user = dir / "modules";
    for (int i = 0; i < state.range(0); ++i) {
        auto folder = user / fmt::format("module-{:03}", i);
        stdfs::create_directories(folder / "bin");
        // The stream is a temporary, closed at the end of this statement, so every manifest is
        // flushed before the scan begins.
        std::ofstream(folder / "installer.json") << qv::testing::modules::manifest_text(fmt::format("module-{:03}", i));
    }
    // The scan's console lines go nowhere here.
    int saved = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // Each iteration builds a new registry from the files on disk, so no entries carry over from
    // the one before.
    for (auto _ : state) {
        auto reg = registry::Registry::discover(user);
        // This folder is not created above, so the bundled pass has nothing to add to the count.
        reg->discover_bundled_into(dir / "no-bundled");
        benchmark::DoNotOptimize(reg->len());
    }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
}
BENCHMARK(BM_DiscoverInstalledModules)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// The module is installed once, outside the loop, into the same registry that dispatch gets; the
// loop times calls only.
void BM_ModuleCallRoundTrip(benchmark::State& state)
{
    qv::testing::TempDir dir;
    registry::Registry reg;
    if (!installer::install_from_local_dir(dir / "modules", reg, qv::testing::modules::fixtures() / "sample-echo")) {
        state.SkipWithError("install failed");
        return;
    }
    for (auto _ : state) {
        auto r = dispatcher::dispatch(qv::testing::account_client(), reg, "sample_echo", qv::Json { { "text", "hi" } });
        if (!r) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError(r.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
// Wall time is used because the module's work happens in a child process, which this thread's CPU
// time does not include.
BENCHMARK(BM_ModuleCallRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same program started with posix_spawn and waited for, its input empty.
void BM_BareSpawnOfTheModuleProgram(benchmark::State& state)
{
    auto program = (qv::testing::modules::fixtures() / "sample-echo" / "bin" / "sample-module").string();
    // The actions run in the child before the program starts. They are built once and reused by
    // every spawn, so their set-up is not timed.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to writable, null-terminated text, hence the copy with its added
    // terminator. It must outlive the loop.
    std::vector<char> arg0(program.begin(), program.end());
    arg0.push_back('\0');
    char* argv[] = { arg0.data(), nullptr };
    for (auto _ : state) {
        pid_t pid;
        // posix_spawn returns an error number directly and not -1, so anything other than 0 is a
        // failure.
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        // Waiting puts the program's whole run inside the iteration and reaps it, so no zombies
        // pile up over thousands of iterations.
        int st;
        ::waitpid(pid, &st, 0);
    }
    // Reached after a failed spawn too, since the loop is left with break and not return.
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BareSpawnOfTheModuleProgram)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
