// The Agents page in the real program's window: a task created by typing into the page's form,
// run at once against the fake cloud with the stand-in worker, and the run followed until it
// has finished. A picture of the finished run is kept under <build>/artifacts.

#include <fstream>

#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::FakeCloud;

bool contains(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

class AgentsWindow : public DesktopProgram {
protected:
    std::string save_picture(const WindowInfo& window, const std::string& name)
    {
        auto path = artifact(name);
        take_picture(window.id).save_png(path);
        return " (picture: " + path.string() + ")";
    }
    void tab(int times)
    {
        for (int i = 0; i < times; ++i) {
            m_x->press_key("Tab");
            std::this_thread::sleep_for(80ms);
        }
    }
};

TEST_F(AgentsWindow, CreateATaskRunItNowAndSeeTheRunFinish)
{
    auto opts = options();
    opts.env["VORA_API_KEY"] = FakeCloud::DEFAULT_TOKEN;
    opts.env["QV_AGENT_WORKER"] = qv::testing::program("qv-stand-in-agent-worker").string();
    opts.env["QV_DEVICE_ID"] = "e2e-device";
    ProgramRun run(opts);
    ASSERT_TRUE(run.started()) << run.start_error();
    auto window = wait_for_window(run);
    ASSERT_TRUE(window) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    ASSERT_TRUE(run.wait_for_stderr([](const std::string& l) { return l == "[quorvane] agent scheduler started (tick=60s, lookahead=10min)"; }, 90s))
        << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    ASSERT_FALSE(wait_for_settled_picture(*window, 90s, 1s).empty()) << "nothing was drawn in the window";

    // The Agents page through the command palette, as a user would. Only that page asks for the
    // storage quota (the start-up's results prompt lists tasks and runs too).
    ASSERT_TRUE(eventually([&] {
        if (m_cloud.count("GET", "/v1/agent-storage/quota") > 0)
            return true;
        m_x->focus(window->id);
        m_x->press_chord("Control_L", "k");
        std::this_thread::sleep_for(500ms);
        m_x->type("agents");
        std::this_thread::sleep_for(300ms);
        m_x->press_key("Return");
        return eventually([&] { return m_cloud.count("GET", "/v1/agent-storage/quota") > 0; }, 5s);
    }, 90s)) << "the Agents page never loaded";
    Picture opened = wait_for_settled_picture(*window, 30s, 1s);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.save_png(artifact("desktop-agents-page.png")), "");

    // The page opens with the keyboard on "New agent"; the form opens with its name focused.
    ASSERT_TRUE(eventually([&] {
        if (m_cloud.count("POST", "/v1/agent-tasks") > 0)
            return true;
        m_x->focus(window->id);
        m_x->press_key("Return");
        std::this_thread::sleep_for(500ms);
        m_x->type("Morning digest");
        tab(1);
        m_x->type("Summarise the day");
        tab(6); // description, model, tools, result, enabled, then "Create agent"
        m_x->press_key("Return");
        return eventually([&] { return m_cloud.count("POST", "/v1/agent-tasks") > 0; }, 5s);
    }, 60s)) << "the form never sent the new task" << save_picture(*window, "desktop-agents-form-failed.png");
    auto created = m_cloud.requests("POST", "/v1/agent-tasks").at(0).json();
    EXPECT_EQ(created.value("name", ""), "Morning digest");
    EXPECT_EQ(created.value("prompt", ""), "Summarise the day");
    ASSERT_TRUE(eventually([&] { return m_cloud.count("GET", "/v1/agent-storage/quota") >= 2; }, 20s));
    std::this_thread::sleep_for(1s);

    // The keyboard is back on "New agent"; the new row's "Run now" follows the two tabs.
    ASSERT_TRUE(eventually([&] {
        if (m_cloud.count("POST", "/v1/agent-runs/claim") > 0)
            return true;
        m_x->focus(window->id);
        tab(3);
        m_x->press_key("Return");
        return eventually([&] { return m_cloud.count("POST", "/v1/agent-runs/claim") > 0; }, 5s);
    }, 60s)) << "Run now never claimed a run" << save_picture(*window, "desktop-agents-run-now-failed.png");
    auto claim = m_cloud.requests("POST", "/v1/agent-runs/claim").at(0).json();
    EXPECT_EQ(claim.value("claimed_by", ""), "e2e-device");
    auto completed = m_cloud.wait_for("POST", "/v1/agent-runs/100/complete", 60s);
    ASSERT_TRUE(completed) << "the stand-in worker never reported the run";
    auto dir = m_home / ".local/share/com.brenmoor.quorvane/tasks/runs/100";
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "meta.json"));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "done"); }, 20s));

    // "Run now" keeps the keyboard through the page's redraws; the run history is one step back.
    m_x->focus(window->id);
    m_x->press_chord("Shift_L", "Tab");
    std::this_thread::sleep_for(200ms);
    m_x->press_key("Return");

    // The page follows the run until the cloud lists it finished, then it is still.
    size_t lists = m_cloud.count("GET", "/v1/agent-runs");
    ASSERT_TRUE(eventually([&] { return m_cloud.count("GET", "/v1/agent-runs") > lists; }, 30s)) << "the page never looked at the run again";
    Picture finished = wait_for_settled_picture(*window, 30s, 3s);
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.save_png(artifact("desktop-agents-run-finished.png")), "");
    // Once finished, the following stops: no more run lists after the picture settled.
    size_t after = m_cloud.count("GET", "/v1/agent-runs");
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(m_cloud.count("GET", "/v1/agent-runs"), after);

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success());
    EXPECT_FALSE(contains(run.stderr_lines(), FakeCloud::DEFAULT_TOKEN));
    EXPECT_FALSE(contains(run.log_lines(), FakeCloud::DEFAULT_TOKEN));
}

} // namespace
} // namespace qv::desktop_e2e
