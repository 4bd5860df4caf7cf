// Listing a folder of 10,000 entries through the file browser against a bare opendir/readdir
// (with the same lstat per entry), and applying 10,000 note events against the loopback fake
// cloud next to only decoding them.
// Run: build/bin/qv_workspace_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/env.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "workspace/file_browser.h"
#include "workspace_sync/note_events.h"
#include "workspace_sync/workspace_client.h"

namespace {

using namespace qv;
constexpr int N = 10000;

struct Folder {
    testing::TempHome home;
    std::filesystem::path dir = home / "Documents" / "big";
    Folder()
    {
        std::filesystem::create_directories(dir);
        for (int i = 0; i < N; ++i)
            std::ofstream(dir / fmt::format("File {:05}.txt", i)) << "x";
    }
};

Folder& folder()
{
    static Folder f;
    return f;
}

void BM_ListDirCommand(benchmark::State& state)
{
    auto path = folder().dir.string();
    for (auto _ : state) {
        auto r = workspace::list_dir(path);
        if (!r || r->entries.size() != N)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ListDirCommand)->Unit(benchmark::kMillisecond);

void BM_OpendirReaddir(benchmark::State& state)
{
    auto path = folder().dir.string();
    for (auto _ : state) {
        DIR* d = ::opendir(path.c_str());
        size_t n = 0;
        while (dirent* e = ::readdir(d)) {
            struct stat st {};
            n += ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        }
        ::closedir(d);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_OpendirReaddir)->Unit(benchmark::kMillisecond);

std::string events_json()
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= N; ++i)
        list.push_back({ { "event_id", i }, { "note_id", fmt::format("n{}", i % 100) }, { "subkey", "status" }, { "event_kind", "upsert" } });
    return list.dump();
}

void BM_DecodeNoteEvents(benchmark::State& state)
{
    auto body = events_json();
    for (auto _ : state)
        benchmark::DoNotOptimize(workspace_sync::parse_events(body));
}
BENCHMARK(BM_DecodeNoteEvents)->Unit(benchmark::kMillisecond);

// 10,000 events naming 100 notes of finished tasks: nothing is written back.
void BM_ApplyNoteEvents(benchmark::State& state)
{
    testing::FakeCloud cloud;
    for (int i = 0; i < 100; ++i)
        cloud.set_note_subkey(fmt::format("n{}", i), "status", { { "state", "done" } });
    auto events = workspace_sync::parse_events(events_json()).value();
    auto at = testing::fixed_client(cloud.base_url(), "tok");
    auto client = workspace_sync::WorkspaceClient::with_cursor_dir(at, std::nullopt, { .console = [](std::string_view) {} });
    for (auto _ : state) {
        // One pass on one connection, as the sync loop makes for each poll.
        workspace_sync::NotePass pass;
        workspace_sync::NoteContext ctx { at.on_one_connection(), client->shared().get(), &pass };
        for (const auto& e : events)
            benchmark::DoNotOptimize(workspace_sync::handle_event(ctx, e));
        cloud.clear_requests();
    }
}
BENCHMARK(BM_ApplyNoteEvents)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
