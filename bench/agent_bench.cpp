// One runner tick over 100 due occurrences (calendar read, 100 claims and task reads against
// the loopback fake cloud, 100 run folders and worker starts with a stand-in worker that exits
// at once), next to 100 bare starts of the same program and to the tick whose requests each
// take a connection of their own.
// Run: build/bin/qv_agent_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <atomic>
#include <ctime>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent_client/times.h"
#include "core/env.h"
#include "core/process.h"
#include "runner/runner.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace {

using namespace qv;

constexpr int OCCURRENCES = 100;
constexpr const char* WORKER = "/bin/true";

std::string utc_in(int64_t seconds_from_now)
{
    std::time_t t = std::time(nullptr) + seconds_from_now;
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

void BM_BareSpawn100(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<proc::Child>> children;
        for (int i = 0; i < OCCURRENCES; ++i) {
            proc::SpawnOptions o;
            o.program = WORKER;
            o.stdout_mode = proc::Stdio::Null;
            o.stderr_mode = proc::Stdio::Null;
            children.push_back(std::move(proc::spawn(std::move(o)).value()));
        }
        state.PauseTiming();
        for (auto& c : children)
            (void)c->wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareSpawn100)->Unit(benchmark::kMillisecond);

// The fake cloud with 100 due occurrences of task 42, and the runner's environment.
struct DueCloud {
    testing::TempDir data { "qv-agent-bench" };
    std::atomic<int64_t> next_run { 1 };
    testing::FakeCloud cloud;
    DueCloud()
    {
        cloud.on("POST", "/v1/agent-runs/claim",
                 [&](const testing::RecordedRequest&) { return testing::Reply::json(200, { { "run_id", next_run++ } }); });
        cloud.on("GET", "/v1/agent-tasks/42",
                 testing::Reply::json(200, { { "id", 42 }, { "local_id", nullptr }, { "name", "t" }, { "prompt", "p" },
                                             { "model_id", nullptr }, { "tool_execution", "client" }, { "notify", "none" },
                                             { "priority", "normal" }, { "enabled", true } }));
        Json events = Json::array();
        for (int i = 1; i <= OCCURRENCES; ++i)
            events.push_back({ { "id", i }, { "title", fmt::format("e{}", i) }, { "start_at", utc_in(300) },
                               { "agent_task_id", 42 }, { "agent_enabled", true } });
        cloud.on("GET", "/v1/calendars/events", testing::Reply::json(200, events));
        env::set("VORA_BASE", cloud.base_url());
        env::set("XDG_DATA_HOME", data.path().string());
        env::set("QV_AGENT_WORKER", WORKER);
    }
};

void check_launched(benchmark::State& state, const agent_tick::TickOutcome& outcome)
{
    if (outcome.launched != OCCURRENCES)
        state.SkipWithError(fmt::format("launched {} of {}", outcome.launched, OCCURRENCES).c_str());
}

void BM_RunnerTick100(benchmark::State& state)
{
    DueCloud due;
    auto client = testing::fixed_client(due.cloud.base_url(), "bench-token");
    for (auto _ : state)
        check_launched(state, agent::runner::run_once(client, "bench", 10, 0));
}
BENCHMARK(BM_RunnerTick100)->Unit(benchmark::kMillisecond);

// The same tick with every request on a connection of its own and every event decoded.
void BM_RunnerTick100OwnConnections(benchmark::State& state)
{
    DueCloud due;
    auto client = testing::fixed_client(due.cloud.base_url(), "bench-token");
    for (auto _ : state) {
        int64_t now = agent_client::unix_now(qv::system_clock());
        auto [start, end] = agent_client::window_bounds(now, 10, 0);
        auto events = calendar::qv_calendar_list_events(client, start, end).value();
        agent_tick::CloudOccurrences runner(client, "bench");
        check_launched(state, agent_tick::tick(runner, events, now, 10));
    }
}
BENCHMARK(BM_RunnerTick100OwnConnections)->Unit(benchmark::kMillisecond);

} // namespace
