// The durable atomic replacement of a 4 KiB JSON file next to a plain write+fsync+rename
// (no folder fsync, no mode handling), to show what the extra durability costs.
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"

namespace fs = std::filesystem;

namespace {

std::string json_4k()
{
    nlohmann::json j = nlohmann::json::object();
    for (int i = 0; j.dump(2).size() < 4096 - 64; ++i)
        j["key_" + std::to_string(i)] = "value value value " + std::to_string(i);
    std::string text = j.dump(2);
    text.resize(4096, ' ');
    return text;
}

struct BenchDir {
    fs::path path;
    BenchDir()
    {
        // In the working folder rather than /tmp, which may be a memory file system.
        std::string tmpl = (fs::current_path() / "qv-bench-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~BenchDir() { fs::remove_all(path); }
};

void BM_AtomicDurableWrite(benchmark::State& state)
{
    BenchDir dir;
    auto data = json_4k();
    auto target = dir.path / "state.json";
    for (auto _ : state) {
        auto r = qv::fs::write_file_atomic(target, data, qv::fs::PRIVATE_FILE_MODE);
        if (!r) {
            state.SkipWithError(r.error().message.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_AtomicDurableWrite)->UseRealTime();

void BM_PlainWriteFsyncRename(benchmark::State& state)
{
    BenchDir dir;
    auto data = json_4k();
    auto target = dir.path / "state.json";
    auto tmp = dir.path / "state.json.tmp";
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()) || ::fsync(fd) != 0) {
            state.SkipWithError("write failed");
            break;
        }
        ::close(fd);
        if (::rename(tmp.c_str(), target.c_str()) != 0) {
            state.SkipWithError("rename failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_PlainWriteFsyncRename)->UseRealTime();

} // namespace
