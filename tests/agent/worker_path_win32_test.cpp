// The Windows worker lookup and paths, run against a made-up file system.
#include <set>

#include <gtest/gtest.h>

#include "agent_client/worker_path_win32.h"
#include "cloud/connection.h"

namespace qv::agent_client::win32 {
namespace {

struct FakeHost {
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::optional<std::string> exe = "C:\\Apps\\Quorvane\\app\\qv-agent-runner.exe";
    Host host() const
    {
        return Host { [this](std::string_view n) -> std::optional<std::string> {
                         auto it = env.find(std::string(n));
                         return it == env.end() ? std::nullopt : std::optional(it->second);
                     },
                      [this](const std::string& p) { return files.contains(p); }, exe };
    }
};

TEST(Win32Paths, ParentAndJoin)
{
    EXPECT_EQ(parent("C:\\a\\b.exe"), "C:\\a");
    EXPECT_EQ(parent("C:\\a"), "C:\\");
    EXPECT_EQ(parent("C:\\"), "C:\\");
    EXPECT_EQ(parent("\\\\srv\\share\\x"), "\\\\srv\\share\\");
    EXPECT_EQ(parent("rel"), "");
    EXPECT_EQ(join("C:\\", "x"), "C:\\x");
    EXPECT_EQ(join("C:\\a", "x"), "C:\\a\\x");
    EXPECT_EQ(split_path_list("C:\\a;;\"C:\\b;c\";D:\\d"), (std::vector<std::string> { "C:\\a", "C:\\b;c", "D:\\d" }));
    EXPECT_EQ(cloud::windows_system_didideza_json_path("C:\\Users\\u\\AppData\\Roaming"), "C:\\Users\\u\\AppData\\Roaming\\didideza\\didideza.json");
    EXPECT_EQ(cloud::windows_system_didideza_json_path(""), "didideza\\didideza.json");
    EXPECT_EQ(cloud::windows_system_didideza_json_path(std::nullopt), std::nullopt);
    EXPECT_EQ(WORKER_CREATION_FLAGS, 0x08000008u);
}

TEST(Win32WorkerLookup, Order)
{
    FakeHost h;
    h.files = { "C:\\Apps\\Quorvane\\app\\bin\\qv-agent-worker.exe" };
    EXPECT_EQ(resolve_worker_path(h.host()).value(), "C:\\Apps\\Quorvane\\app\\bin\\qv-agent-worker.exe");

    // Two levels up, found by the upward walk and only then listed.
    h.files = { "C:\\Apps\\resources\\qv-agent-worker.exe" };
    EXPECT_EQ(resolve_worker_path(h.host()).value(), "C:\\Apps\\resources\\qv-agent-worker.exe");

    // Without extension beside the runner: not a candidate; on PATH: found by the second pass.
    h.files = { "C:\\Apps\\Quorvane\\app\\qv-agent-worker", "D:\\tools\\qv-agent-worker" };
    auto missing = resolve_worker_path(h.host());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "could not find the qv-agent-worker.exe worker binary. Looked in: C:\\Apps\\Quorvane\\app\\qv-agent-worker.exe, "
              "C:\\Apps\\Quorvane\\app\\bin\\qv-agent-worker.exe, C:\\Apps\\Quorvane\\app\\resources\\qv-agent-worker.exe");
    h.env["PATH"] = "C:\\none;\"D:\\tools\"";
    EXPECT_EQ(resolve_worker_path(h.host()).value(), "D:\\tools\\qv-agent-worker");
    h.files.insert("C:\\none\\qv-agent-worker.exe");
    EXPECT_EQ(resolve_worker_path(h.host()).value(), "C:\\none\\qv-agent-worker.exe");

    // The resources folder comes first; QV_AGENT_WORKER alone decides when set.
    h.env["QV_RESOURCES_DIR"] = "E:\\res";
    h.files.insert("E:\\res\\bin\\qv-agent-worker.exe");
    EXPECT_EQ(resolve_worker_path(h.host()).value(), "E:\\res\\bin\\qv-agent-worker.exe");
    h.env["QV_AGENT_WORKER"] = "E:\\res";
    EXPECT_EQ(resolve_worker_path(h.host()).error().message, "QV_AGENT_WORKER is set but does not point to a file: E:\\res");
}

} // namespace
} // namespace qv::agent_client::win32
