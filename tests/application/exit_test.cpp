// The program started headless and signed in, with every background service running and a
// terminal session, a workflow run and the chat window's navigation besides: once it has ended,
// nothing of it is left, no thread but the main one and no child process.

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;

// qv-dispatch reading requests on its standard input, its lines collected.
class Driver {
public:
    Driver(std::vector<std::string> env, std::vector<std::string> args)
    {
        proc::SpawnOptions o;
        o.program = testing::program("qv-dispatch").string();
        o.args = std::move(args);
        o.env = std::move(env);
        o.stdin_mode = proc::Stdio::Pipe;
        o.on_line = [this](proc::Stream s, std::string line) {
            std::lock_guard g(m_mutex);
            (s == proc::Stream::Stdout ? m_out : m_err).push_back(std::move(line));
            m_cv.notify_all();
        };
        auto child = proc::spawn(std::move(o));
        EXPECT_TRUE(child) << (child ? "" : child.error().message);
        if (child)
            m_child = std::move(*child);
    }
    ~Driver()
    {
        if (m_child) {
            (void)m_child->kill_group();
            (void)m_child->wait_for(5s);
        }
    }
    Json call(const std::string& cmd, Json args = Json::object())
    {
        if (!m_child)
            return nullptr;
        std::unique_lock lock(m_mutex);
        size_t before = m_out.size();
        lock.unlock();
        EXPECT_TRUE(m_child->write_stdin(dump_compact(Json { { "cmd", cmd }, { "args", std::move(args) } }) + "\n"));
        lock.lock();
        if (!m_cv.wait_for(lock, 120s, [&] { return m_out.size() > before; }))
            return nullptr;
        return parse_json(m_out[before]).value_or(Json());
    }
    // Closes standard input: the driver ends the program as a closed window does.
    std::optional<proc::ExitStatus> finish()
    {
        m_child->close_stdin();
        auto status = m_child->wait_for(120s);
        return status && *status ? std::optional(**status) : std::nullopt;
    }
    std::vector<std::string> out()
    {
        std::lock_guard g(m_mutex);
        return m_out;
    }
    std::string err()
    {
        std::lock_guard g(m_mutex);
        std::string all;
        for (const auto& l : m_err)
            all += l + "\n";
        return all;
    }

private:
    std::unique_ptr<proc::Child> m_child;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_out, m_err;
};

TEST(ProgramExit, EveryServiceRunsAndNothingIsLeftAfterTheEnd)
{
    auto node = testing::node_program();
    ASSERT_TRUE(node) << "node is needed to run the stand-in gateway";
    ASSERT_TRUE(testing::wait_gateway_port_closed(30s)) << "something already answers on the gateway port";
    testing::TempHome home;
    FakeCloud cloud;
    auto res = home / "res";
    testing::make_gateway_resources(res);
    stdfs::create_symlink(*node, res / "node");
    // A workflow that runs until it is stopped.
    std::ofstream(home / "hang.prose") << "say: started\nhang\n";

    Driver driver(
        {
            "HOME=" + home.path().string(),
            "PATH=" + env::get("PATH").value_or("/usr/bin:/bin"),
            "QV_RESOURCES_DIR=" + res.string(),
            "VORA_BASE=" + cloud.base_url(),
            "VORA_API_URL=" + cloud.base_url(),
            "VORA_API_KEY=" + std::string(FakeCloud::DEFAULT_TOKEN),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "QV_PAIRING_BIND=127.0.0.1:0",
        },
        { "--setup", "--leftovers" });

    // Start-up started the launcher (signed in), the note sync, the scheduler and pairing.
    auto report = driver.call("first_run_report");
    ASSERT_TRUE(report.contains("ok")) << report.dump() << driver.err();
    EXPECT_EQ(report["ok"]["launcher_spawned"], true);
    EXPECT_EQ(report["ok"]["gateway_ready"], true);
    EXPECT_EQ(driver.call("qv_agent_scheduler_status")["ok"]["running"], true);
    EXPECT_EQ(driver.call("qv_workspace_status")["ok"]["running"], true);
    EXPECT_TRUE(driver.call("qv_get_pairing_status").contains("ok"));
    EXPECT_NE(driver.err().find("[quorvane] pairing HTTP server listening on 127.0.0.1:"), std::string::npos) << driver.err();

    // What commands leave running: a terminal session with its readers, a workflow with its
    // watcher, the chat window's navigation worker.
    auto terminal = driver.call("qv_terminal_start", { { "shell", "bash" } });
    ASSERT_TRUE(terminal.contains("ok")) << terminal.dump();
    auto workflow = driver.call("prose_run", { { "fileOrSlug", (home / "hang.prose").string() }, { "userInput", nullptr } });
    ASSERT_TRUE(workflow.contains("ok")) << workflow.dump();
    auto chat = driver.call("didideza_open_window");
    EXPECT_EQ(chat, Json({ { "ok", "navigated" } })) << driver.err();

    auto status = driver.finish();
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(status->success()) << driver.err();
    auto out = driver.out();
    ASSERT_FALSE(out.empty());
    auto left = parse_json(out.back()).value_or(Json());
    ASSERT_TRUE(left.contains("leftovers")) << out.back();
    EXPECT_EQ(left["leftovers"]["threads"], Json::array()) << driver.err();
    EXPECT_EQ(left["leftovers"]["children"], Json::array()) << driver.err();
    // Every feature stopped within its deadline, the launcher and its gateway with it.
    EXPECT_EQ(driver.err().find("did not stop within"), std::string::npos) << driver.err();
    EXPECT_TRUE(testing::wait_gateway_port_closed(30s));
}

} // namespace
} // namespace qv
