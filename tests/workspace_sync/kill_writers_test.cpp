// Writers killed with SIGKILL at any moment leave the old file or the new one, never an
// empty or cut one: the cursor file and a memory file, each over at least 200 kills.

#include <csignal>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/process.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "workspace_sync/workspace_cursor.h"

namespace qv::workspace_sync {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr int KILLS = 200;

std::unique_ptr<proc::Child> start(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {})
{
    proc::SpawnOptions o;
    o.program = testing::program(program).string();
    o.args = std::move(args);
    if (!env.empty())
        o.env = std::move(env);
    o.stdout_mode = proc::Stdio::Null;
    o.stderr_mode = proc::Stdio::Null;
    auto child = proc::spawn(std::move(o));
    EXPECT_TRUE(child) << child.error().message;
    return child ? std::move(*child) : nullptr;
}

TEST(KillWriters, CursorFileIsAlwaysWhole)
{
    testing::TempDir dir;
    workspace_cursor::save_cursor(dir.path(), "other", 41);
    std::mt19937 rng(7);
    int64_t last = 0;
    for (int i = 0; i < KILLS; ++i) {
        auto child = start("qv-cursor-writer", { dir.path().string() });
        ASSERT_TRUE(child);
        // The first writer runs until it has written, so the later kills have a cursor to keep.
        for (int wait = 0; i == 0 && wait < 500 && !workspace_cursor::load_cursor(dir.path(), "writer"); ++wait)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 6000)(rng)));
        ASSERT_TRUE(child->kill_group(SIGKILL));
        ASSERT_TRUE(child->wait());
        auto text = fs::read_file(workspace_cursor::cursor_path(dir.path()));
        ASSERT_TRUE(text) << "kill " << i << ": " << text.error().message;
        auto parsed = workspace_cursor::parse_cursor_file(*text);
        ASSERT_TRUE(parsed) << "kill " << i << ": " << *text;
        EXPECT_EQ(parsed->at("other"), 41);
        // The writer starts from 1 each time; the stored cursor only moves forward.
        if (parsed->contains("writer")) {
            EXPECT_GE(parsed->at("writer"), last);
            last = parsed->at("writer");
        }
    }
    EXPECT_GT(last, 0);
}

TEST(KillWriters, MemoryFileIsAlwaysWhole)
{
    testing::TempHome home;
    auto ws = home / "ws";
    stdfs::create_directories(ws);
    const size_t size = 256 * 1024;
    ASSERT_TRUE(fs::write_file_atomic(ws / "MEMORY.md", std::string(size, 'a')));
    std::vector<std::string> env { "HOME=" + home.path().string(), "QUORVANE_WORKSPACE=" + ws.string(), "PATH=/usr/bin:/bin" };
    std::mt19937 rng(11);
    for (int i = 0; i < KILLS; ++i) {
        auto child = start("qv-memory-writer", { "MEMORY.md", std::to_string(size) }, env);
        ASSERT_TRUE(child);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 6000)(rng)));
        ASSERT_TRUE(child->kill_group(SIGKILL));
        ASSERT_TRUE(child->wait());
        auto text = fs::read_file(ws / "MEMORY.md");
        ASSERT_TRUE(text);
        ASSERT_EQ(text->size(), size) << "kill " << i;
        EXPECT_TRUE(*text == std::string(size, 'a') || *text == std::string(size, 'b')) << "kill " << i;
    }
}

} // namespace
} // namespace qv::workspace_sync
