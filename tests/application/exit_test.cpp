// The program started headless and signed in, with every background service running and a
// terminal session, a workflow run and the chat window's navigation besides: once it has ended,
// nothing of it is left, no thread but the main one and no child process.

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/dispatch_driver.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/temp_home.h"

namespace qv {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;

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

    testing::DispatchDriver driver(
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
    ASSERT_TRUE(report.contains("ok")) << report.dump() << driver.stderr_text();
    EXPECT_EQ(report["ok"]["launcher_spawned"], true);
    EXPECT_EQ(report["ok"]["gateway_ready"], true);
    EXPECT_EQ(driver.call("qv_agent_scheduler_status")["ok"]["running"], true);
    EXPECT_EQ(driver.call("qv_workspace_status")["ok"]["running"], true);
    EXPECT_TRUE(driver.call("qv_get_pairing_status").contains("ok"));
    EXPECT_NE(driver.stderr_text().find("[quorvane] pairing HTTP server listening on 127.0.0.1:"), std::string::npos) << driver.stderr_text();

    // What commands leave running: a terminal session with its readers, a workflow with its
    // watcher, the chat window's navigation worker.
    auto terminal = driver.call("qv_terminal_start", { { "shell", "bash" } });
    ASSERT_TRUE(terminal.contains("ok")) << terminal.dump();
    auto workflow = driver.call("prose_run", { { "fileOrSlug", (home / "hang.prose").string() }, { "userInput", nullptr } });
    ASSERT_TRUE(workflow.contains("ok")) << workflow.dump();
    auto chat = driver.call("didideza_open_window");
    EXPECT_EQ(chat, Json({ { "ok", "navigated" } })) << driver.stderr_text();

    auto status = driver.finish();
    ASSERT_TRUE(status) << "the driver did not end";
    EXPECT_TRUE(status->success()) << driver.stderr_text();
    auto out = driver.stdout_lines();
    ASSERT_FALSE(out.empty());
    auto left = Json::parse(out.back(), nullptr, false);
    ASSERT_TRUE(left.contains("leftovers")) << out.back();
    EXPECT_EQ(left["leftovers"]["threads"], Json::array()) << driver.stderr_text();
    EXPECT_EQ(left["leftovers"]["children"], Json::array()) << driver.stderr_text();
    // Every feature stopped within its deadline, the launcher and its gateway with it.
    EXPECT_EQ(driver.stderr_text().find("did not stop within"), std::string::npos) << driver.stderr_text();
    EXPECT_TRUE(testing::wait_gateway_port_closed(30s));
}

} // namespace
} // namespace qv
