// One chat.json read-modify-write cycle as a plan change runs it, against a bare parse and
// dump of the same bytes, for a realistic file and for one with 10,000 models.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "account/tier.h"
#include "cloud/connection.h"
#include "core/env.h"
#include "core/json.h"
#include "gateway_config/gateway_config.h"

namespace {

namespace fs = std::filesystem;
using namespace qv;

// A temporary HOME holding a signed-in configuration with `extra_models` user models.
class BenchHome {
public:
    // HOME and the key are set before the first gateway_config call, so the cycles work on the
    // temporary folder and not on the caller's own configuration. The extra models go in last, on
    // top of what the two ensure calls wrote.
    explicit BenchHome(size_t extra_models)
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/qv-gwbench-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        env::set("HOME", m_dir.string());
        env::set("VORA_API_KEY", "bench-token");
        (void)gateway_config::ensure_vora_provider_config_for_tier(account::Tier::Pro);
        (void)gateway_config::ensure_agents_default_model_for_tier(account::Tier::Pro, system_clock());
        // The dereference relies on the ensure calls having left a readable file. `models` is a
        // reference into `doc`, so each push_back changes the document that is dumped below.
        auto doc = *gateway_config::read_chat_json();
        auto& models = doc["models"]["providers"]["vora"]["models"];
        for (size_t i = 0; i < extra_models; ++i)
            models.push_back(Json { { "id", "user-model-" + std::to_string(i) }, { "name", "User model " + std::to_string(i) },
                                    { "contextWindow", 8192 }, { "maxTokens", 2048 }, { "reasoning", false } });
        // The same text is kept in memory and written to disk, so the bare arm parses exactly the
        // bytes the other arms find in the file at their start.
        m_bytes = dump_sorted(doc);
        std::ofstream(cloud::didideza_json_path(), std::ios::binary | std::ios::trunc) << m_bytes;
    }
    ~BenchHome()
    {
        // With an error_code, remove_all reports a failed removal without throwing; an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const std::string& bytes() const { return m_bytes; }

private:
    fs::path m_dir;
    std::string m_bytes;
};

// The cycle prints its outcome lines; keep them off the report.
class QuietStderr {
public:
    // Descriptor 2 is duplicated before the body redirects it; the destructor needs that copy to
    // put the old stderr back.
    QuietStderr() : m_saved(::dup(2))
    {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr()
    {
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved;
};

// The argument is a switch and not a count: 0 gives no extra models, and 1, or any other value,
// gives 10,000.
size_t extra_for(int64_t arg) { return arg == 0 ? 0 : 10000; }

void BM_ProviderCycle(benchmark::State& state)
{
    // Declared before `home`, so the set-up's own output is muted too and stderr comes back only
    // after the folder is removed.
    QuietStderr quiet;
    BenchHome home(extra_for(state.range(0)));
    for (auto _ : state) {
        auto r = gateway_config::ensure_vora_provider_config_for_tier(account::Tier::Pro);
        benchmark::DoNotOptimize(r);
    }
    // Throughput is counted on the starting size of the file, as in the bare arm, which makes the
    // two rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(home.bytes().size()));
    state.counters["file_bytes"] = double(home.bytes().size());
}

void BM_PlanChange(benchmark::State& state)
{
    QuietStderr quiet;
    BenchHome home(extra_for(state.range(0)));
    for (auto _ : state)
        gateway_config::qv_apply_tier_change("pro", system_clock());
    state.counters["file_bytes"] = double(home.bytes().size());
}

void BM_BareParseDump(benchmark::State& state)
{
    QuietStderr quiet;
    BenchHome home(extra_for(state.range(0)));
    // Parses and dumps from memory, so the gap to the provider cycle includes that cycle's file
    // access.
    for (auto _ : state) {
        auto doc = parse_json(home.bytes());
        auto text = dump_sorted(*doc);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(home.bytes().size()));
    state.counters["file_bytes"] = double(home.bytes().size());
}

// Argument 0: the realistic file; 1: the same with 10,000 models more.
BENCHMARK(BM_ProviderCycle)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseDump)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
