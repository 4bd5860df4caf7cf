// One scheduler tick over 10,000 calendar events served by the loopback fake cloud (the
// listing request, its decoding, the due selection and the occurrences handed to a runner),
// next to a bare request and parse of the same answer.
// Run: build/bin/qv_agent_scheduler_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent_client/ticks.h"
#include "agent_client/times.h"
#include "core/http.h"
#include "core/json.h"
#include "support/fake_cloud.h"

namespace {

using namespace qv;

constexpr int64_t NOW = 1798081500; // 2026-12-24T03:05:00Z
constexpr int EVENTS = 10000;

// Every tenth event is bound to a task; half of those start inside the ten-minute window.
Json events()
{
    Json list = Json::array();
    for (int i = 0; i < EVENTS; ++i) {
        int64_t start = NOW + (i % 20 == 0 ? (i % 600) : 3600 + i * 60);
        Json e = { { "id", i }, { "title", fmt::format("event {}", i) }, { "start_at", agent_client::format_utc(start) },
                   { "end_at", agent_client::format_utc(start + 1800) }, { "tz_name", "UTC" }, { "status", "confirmed" },
                   { "calendar_id", 1 }, { "description", "A meeting with a description of some length." } };
        if (i % 10 == 0) {
            e["agent_task_id"] = i;
            e["agent_enabled"] = true;
        }
        list.push_back(std::move(e));
    }
    return list;
}

struct Cloud {
    testing::FakeCloud cloud;
    Cloud() { cloud.on("GET", "/v1/calendars/events", testing::Reply::json(200, events())); }
};

Cloud& shared_cloud()
{
    static Cloud c;
    return c;
}

class CountingRunner final : public agent_client::OccurrenceRunner {
public:
    Result<bool> run_one(const agent_client::DueOccurrence&) override { return false; }
};

void BM_BareFetchParse(benchmark::State& state)
{
    auto& c = shared_cloud();
    auto [start, end] = agent_client::window_bounds(NOW, 10, 5);
    auto url = fmt::format("{}/v1/calendars/events?window_start={}&window_end={}", c.cloud.base_url(), start, end);
    for (auto _ : state) {
        auto res = http::request(http::get(url)).value();
        benchmark::DoNotOptimize(parse_json(res.body).value());
    }
}
BENCHMARK(BM_BareFetchParse)->Unit(benchmark::kMillisecond);

void BM_SchedulerTick(benchmark::State& state)
{
    auto& c = shared_cloud();
    size_t due = 0;
    for (auto _ : state) {
        auto [start, end] = agent_client::window_bounds(NOW, 10, 5);
        auto list = agent_client::fetch_bound_events("tok", c.cloud.base_url(), start, end).value();
        CountingRunner runner;
        auto outcome = agent_client::tick(runner, list, NOW, 10);
        due = outcome.due;
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["due"] = static_cast<double>(due);
}
BENCHMARK(BM_SchedulerTick)->Unit(benchmark::kMillisecond);

} // namespace
