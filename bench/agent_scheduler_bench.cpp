// One scheduler tick over 10,000 calendar events served by the loopback fake cloud (the
// listing request, its decoding, the due selection and the occurrences handed to a runner),
// next to a bare request and parse of the same answer (by nlohmann-json and by simdjson), and
// the tick that decodes every event.
// Run: build/bin/qv_agent_scheduler_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// (BM_TickBesideBare gives the ratio with the arms interleaved.)

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include "agent_client/times.h"
#include "agent_tick/task_events.h"
#include "agent_tick/tick.h"
#include "core/http.h"
#include "core/json.h"
#include "support/cloud_client.h"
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

// The listing's address for the tick's window.
std::string listing_url(const Cloud& c)
{
    auto [start, end] = agent_client::window_bounds(NOW, 10, 5);
    return fmt::format("{}/v1/calendars/events?window_start={}&window_end={}", c.cloud.base_url(), start, end);
}

// The bare arm: the request and simdjson's parse of its answer.
void bare_simdjson(benchmark::State& state, const std::string& url, simdjson::dom::parser& parser)
{
    auto res = http::request(http::get(url)).value();
    simdjson::dom::element root;
    if (parser.parse(res.body).get(root))
        state.SkipWithError("simdjson refused the body");
    benchmark::DoNotOptimize(root);
}

class CountingRunner final : public agent_tick::OccurrenceRunner {
public:
    Result<bool> run_one(const agent_tick::DueOccurrence&) override { return false; }
};

void BM_BareFetchParse(benchmark::State& state)
{
    auto url = listing_url(shared_cloud());
    for (auto _ : state) {
        auto res = http::request(http::get(url)).value();
        benchmark::DoNotOptimize(parse_json(res.body).value());
    }
}
BENCHMARK(BM_BareFetchParse)->Unit(benchmark::kMillisecond);

void BM_BareFetchSimdjson(benchmark::State& state)
{
    auto url = listing_url(shared_cloud());
    simdjson::dom::parser parser;
    for (auto _ : state)
        bare_simdjson(state, url, parser);
}
BENCHMARK(BM_BareFetchSimdjson)->Unit(benchmark::kMillisecond);

// The tick as the scheduler runs it: the listing read by `fetch`, due selection, the runner.
template<typename Fetch>
void run_ticks(benchmark::State& state, Fetch fetch)
{
    auto& c = shared_cloud();
    size_t due = 0;
    for (auto _ : state) {
        auto [start, end] = agent_client::window_bounds(NOW, 10, 5);
        auto list = fetch(testing::fixed_client(c.cloud.base_url(), "tok"), start, end);
        CountingRunner runner;
        auto outcome = agent_tick::tick(runner, list, NOW, 10);
        due = outcome.due;
        benchmark::DoNotOptimize(outcome);
    }
    state.counters["due"] = static_cast<double>(due);
}

// One connection per tick, only the bound events decoded.
void BM_SchedulerTick(benchmark::State& state)
{
    run_ticks(state, [](const cloud::Client& cloud, const std::string& start, const std::string& end) {
        return agent_tick::fetch_task_events(cloud.on_one_connection(), start, end).value();
    });
}
BENCHMARK(BM_SchedulerTick)->Unit(benchmark::kMillisecond);

// Every event decoded into a record, on a connection of its own.
void BM_SchedulerTickFullDecode(benchmark::State& state)
{
    run_ticks(state, [](const cloud::Client& cloud, const std::string& start, const std::string& end) {
        return calendar::qv_calendar_list_events(cloud, start, end).value();
    });
}
BENCHMARK(BM_SchedulerTickFullDecode)->Unit(benchmark::kMillisecond);

// The tick and the bare request + simdjson parse, one after the other in each iteration, so
// that both see the same moment of the machine; counters: each arm's median and their ratio.
void BM_TickBesideBare(benchmark::State& state)
{
    auto& c = shared_cloud();
    auto [start, end] = agent_client::window_bounds(NOW, 10, 5);
    auto url = listing_url(c);
    auto client = testing::fixed_client(c.cloud.base_url(), "tok");
    simdjson::dom::parser parser;
    std::vector<double> bare, ticks;
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    for (auto _ : state) {
        auto t0 = Clock::now();
        bare_simdjson(state, url, parser);
        auto t1 = Clock::now();
        {
            auto list = agent_tick::fetch_task_events(client.on_one_connection(), start, end).value();
            CountingRunner runner;
            benchmark::DoNotOptimize(agent_tick::tick(runner, list, NOW, 10));
        }
        auto t2 = Clock::now();
        bare.push_back(ms(t1 - t0));
        ticks.push_back(ms(t2 - t1));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    double b = median(bare), t = median(ticks);
    state.counters["bare_ms"] = b;
    state.counters["tick_ms"] = t;
    state.counters["ratio"] = b > 0 ? t / b : 0;
}
BENCHMARK(BM_TickBesideBare)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
