// The page and one add over 10,000 stored tasks, and one sync pass of 10,000 tasks against the
// loopback fake cloud, each next to a bare parse and dump of the same file.
// Run: build/bin/qv_tasks_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "tasks/task_commands.h"
#include "tasks/task_sync.h"

namespace {

using namespace qv;

// A temporary folder with n stored tasks. Each benchmark builds its own before its timed loop, so
// generating and saving the list is not measured.
struct Fixture {
    testing::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::filesystem::path path = dir / "tasks.json";
    explicit Fixture(int n)
    {
        tasks::TaskList list;
        // The day runs from 01 to 28, valid in every month: i = 27 gives 28 and i = 28 starts
        // again at 01.
        for (int i = 0; i < n; ++i)
            list.push_back(tasks::Task::make(fmt::format("task {}", i), "details", tasks::Priority::Medium, fmt::format("2024-01-{:02}", i % 28 + 1), qv::system_clock()));
        (void)tasks::save_tasks(path, list);
    }
};

// The floor for the other figures: reading, parsing and dumping the file with no task logic. The
// read is inside the loop, as the task calls also start from a path.
void BM_BareParseDump(benchmark::State& state)
{
    Fixture f(10000);
    for (auto _ : state) {
        auto text = fs::read_file(f.path).value();
        auto doc = parse_json(text).value();
        benchmark::DoNotOptimize(dump_compact(doc));
    }
}
BENCHMARK(BM_BareParseDump)->Unit(benchmark::kMillisecond);

void BM_TasksPage(benchmark::State& state)
{
    Fixture f(10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(tasks::tasks_page(f.path, false, qv::system_clock()));
}
BENCHMARK(BM_TasksPage)->Unit(benchmark::kMillisecond);

// Each iteration adds to the same stored file, so the list carries over from one to the next.
void BM_TaskAdd(benchmark::State& state)
{
    Fixture f(10000);
    for (auto _ : state)
        benchmark::DoNotOptimize(tasks::task_add(f.path, tasks::AddTaskArgs { "x", {}, {}, "2024-01-01" }, qv::system_clock()));
}
BENCHMARK(BM_TaskAdd)->Unit(benchmark::kMillisecond);

void BM_SyncPass(benchmark::State& state)
{
    Fixture f(10000);
    testing::FakeCloud cloud;
    auto client = testing::fixed_client(cloud.base_url(), "tok");
    for (auto _ : state)
        benchmark::DoNotOptimize(tasks::sync(client, f.path));
}
// Held to one iteration, so the pass timed is the first one between a fresh store and a newly
// built cloud.
BENCHMARK(BM_SyncPass)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
