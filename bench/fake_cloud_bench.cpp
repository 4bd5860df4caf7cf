// One task PUT through the loopback fake cloud while it holds 10,000 tasks, next to the same PUT
// while it holds none (one kept-alive connection each, every PUT a new task; the store is filled
// again for each run, so the count is fixed).
// Run: build/bin/qv_fake_cloud_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "support/fake_cloud.h"

namespace {

bool put_task(httplib::Client& client, const std::string& local_id)
{
    auto r = client.Put("/v1/tasks/" + local_id, R"({"title":"t","completed":false})", "application/json");
    return r && r->status == 200;
}

void BM_FakeCloudTaskPut(benchmark::State& state)
{
    qv::testing::FakeCloud cloud;
    httplib::Client client("127.0.0.1", cloud.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (int64_t i = 0; i < state.range(0); ++i)
        if (!put_task(client, fmt::format("held-{}", i))) {
            state.SkipWithError("filling the store failed");
            return;
        }
    int64_t n = 0;
    for (auto _ : state)
        if (!put_task(client, fmt::format("new-{}", n++))) {
            state.SkipWithError("a PUT failed");
            break;
        }
}
BENCHMARK(BM_FakeCloudTaskPut)->Arg(0)->Arg(10000)->ArgName("held")->Iterations(500)->Unit(benchmark::kMicrosecond);

} // namespace
