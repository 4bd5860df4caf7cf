// The real program started with no key anywhere: its start-up lines in order, the main window
// as the window system sees it, the log file's lines, and every way of ending it running the
// exit handler and ending cleanly.

#include <charconv>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"

#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::Reply;

class Startup : public DesktopProgram {
protected:
    void SetUp() override
    {
        DesktopProgram::SetUp();
        if (IsSkipped())
            return;
        // A cloud that refuses everybody: without a key the program must not need it.
        m_cloud.on("*", "/*", Reply::json(401, { { "error", "not signed in" } }));
    }

    // The start-up has run to its last step (pairing) and the window is up.
    std::optional<WindowInfo> start(ProgramRun& run)
    {
        if (!run.started()) {
            ADD_FAILURE() << run.start_error();
            return std::nullopt;
        }
        auto window = wait_for_window(run);
        if (!window) {
            ADD_FAILURE() << "no window; standard error:\n" << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
            return std::nullopt;
        }
        EXPECT_TRUE(run.wait_for_stderr([](const std::string& l) { return l.starts_with("[quorvane] pairing "); }))
            << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
        return window;
    }
};

TEST_F(Startup, WithoutAKeyItPrintsItsStepsInOrderShowsTheWindowAndLogsInItsFormat)
{
    ProgramRun run(options());
    auto window = start(run);
    ASSERT_TRUE(window);
    auto chat = chat_json().string();
    auto res = m_res.string();

    auto lines = run.stderr_lines();
    // Nothing comes before the banner.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], fmt::format("[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install={})", res));

    const std::vector<LineStep> steps = {
        { "banner", { starts("[quorvane] Quorvane v1.2.0-di57.44 (build ") } },
        { "resources", { exact("[quorvane] setup: resources = " + res) } },
        { "plugin installation", { exact("[quorvane] vora plugin: source missing in bundle (skipping)") } },
        { "migration", { exact(fmt::format("[quorvane] user config: no migration needed ({})", chat)) } },
        { "first-run bootstrap", { exact(fmt::format("[quorvane] wrote minimal config to {} (first-run bootstrap)", chat)) } },
        { "provider bootstrap", { exact(fmt::format("[quorvane] VORA provider bootstrap: configured=false, endpoint={}, "
                                                    "key_source=LoginRequired", m_cloud.base_url())) } },
        { "default model", { exact("[quorvane] agents.defaults.model: seeded with free default") } },
        { "configuration check", { exact(fmt::format("[quorvane] {}: ok", chat)) } },
        { "provider keys", { exact("[quorvane] provider-keys: no BYO keys in vault") } },
        { "launcher deferred", { exact("[quorvane] LoginRequired — deferring launcher spawn until vora_login completes") } },
        { "window icon", { starts("[quorvane] Lesson 834: ") } },
        { "modules", { starts("[quorvane] modules: after bundled discovery, "),
                       starts("[quorvane] cannot resolve app_data_dir: ") } },
        { "workspace sync", { exact("[quorvane] workspace sync loop started") } },
        { "scheduler", { exact("[quorvane] agent scheduler started (tick=60s, lookahead=10min)") } },
        { "pairing", { starts("[quorvane] pairing HTTP server listening on 0.0.0.0:"), starts("[quorvane] pairing HTTP server FAILED") } },
    };
    std::string why;
    EXPECT_TRUE(ordered_steps(lines, steps, &why)) << why;
    for (const auto& line : lines) {
        EXPECT_FALSE(line.starts_with("[quorvane] spawning sidecar")) << "a launcher was started without a key: " << line;
        EXPECT_FALSE(line.starts_with("[quorvane] main window creation failed")) << line;
    }
    // Nothing to ask the cloud without a key.
    EXPECT_EQ(m_cloud.requests().size(), 0u);

    // The window as the window system sees it: title, size, minimum size, centred.
    EXPECT_EQ(window->title, "Quorvane");
    EXPECT_EQ(window->width, 1200);
    EXPECT_EQ(window->height, 820);
    EXPECT_EQ(window->min_width, 800);
    EXPECT_EQ(window->min_height, 560);
    auto screen = m_x->screen();
    EXPECT_LE(std::abs(window->x - (screen.width - window->width) / 2), 1) << window->x;
    EXPECT_LE(std::abs(window->y - (screen.height - window->height) / 2), 1) << window->y;
    // No icon in the resources: the window shows the shell's compiled-in one.
    ASSERT_TRUE(window->icon) << "the window has no icon";
    EXPECT_EQ(*window->icon, std::pair(128, 128));

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success()) << status->code.value_or(-1) << " signal " << status->signal.value_or(0);

    // Every log line: "[" seconds "] " message, the seconds within this run.
    uint64_t ended = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto log = run.log_lines();
    ASSERT_FALSE(log.empty()) << run.log_file();
    std::vector<std::string> messages;
    for (const auto& line : log) {
        auto close = line.find("] ");
        uint64_t seconds = 0;
        bool stamped = line.starts_with('[') && close != std::string::npos && close > 1 &&
            std::from_chars(line.data() + 1, line.data() + close, seconds).ptr == line.data() + close;
        ASSERT_TRUE(stamped) << "not a log line: " << line;
        EXPECT_GE(seconds, run.started_at()) << line;
        EXPECT_LE(seconds, ended) << line;
        messages.push_back(line.substr(close + 2));
    }
    const std::vector<LineStep> logged = {
        { "key check", { exact("validate_vora_key_at_startup: no VORA key present; skipping") } },
        { "plan", { exact("resolve_tier_at_startup: no JWT available (not logged in)") } },
        { "launcher deferred", { exact("setup(): LoginRequired — deferring launcher spawn until vora_login completes") } },
        { "dashboard address", { exact("create_main_window: captured dashboard URL (immediate) = qv://localhost/index.html"),
                                 starts("create_main_window: on_page_load: saved dashboard URL = qv://localhost/") } },
        { "window", { exact("setup(): main window created (rc13 Lesson 491)") } },
    };
    EXPECT_TRUE(ordered_steps(messages, logged, &why)) << why;
}

bool gateway_answers()
{
    httplib::Client http("127.0.0.1", 28789);
    http.set_connection_timeout(2);
    auto r = http.Get("/");
    return r && r->status == 200;
}

// With a key in the environment the provider counts as configured: start-up starts the
// launcher and waits for the gateway before the window shows; closing the window kills it.
TEST_F(Startup, WithAKeyTheGatewayRunsWhileTheWindowIsOpenAndStopsWithTheProgram)
{
    ASSERT_TRUE(qv::testing::node_program()) << "node is needed to run the stand-in gateway";
    ASSERT_FALSE(gateway_answers()) << "something already answers on the gateway port";
    m_cloud.remove("*", "/*");
    auto options = this->options();
    options.env["VORA_API_KEY"] = "desktop-e2e-key";
    ProgramRun run(options);
    auto window = start(run);
    ASSERT_TRUE(window);

    const std::vector<LineStep> steps = {
        { "provider bootstrap", { exact(fmt::format("[quorvane] VORA provider bootstrap: configured=true, endpoint={}, key_source=Env",
                                                    m_cloud.base_url())) } },
        { "launcher", { starts("[quorvane] spawning sidecar: quorvane-launcher ") } },
        { "gateway ready", { exact("[quorvane] gateway READY on port 28789") } },
        { "window icon", { starts("[quorvane] Lesson 834: ") } },
    };
    std::string why;
    EXPECT_TRUE(ordered_steps(run.stderr_lines(), steps, &why)) << why;
    // The gateway on the port is the one this program started, with the key from its environment
    // (the stand-in reports hashes of its variables, never the values).
    httplib::Client http("127.0.0.1", 28789);
    auto reported = http.Get("/__env");
    ASSERT_TRUE(reported && reported->status == 200);
    auto env = nlohmann::json::parse(reported->body, nullptr, false);
    ASSERT_TRUE(env.is_object()) << reported->body;
    EXPECT_EQ(env["env"].value("VORA_API_KEY", ""), crypto::sha256_hex("desktop-e2e-key"));
    // The stored key was checked with the cloud before the gateway started.
    auto checked = m_cloud.requests("GET", "/v1/auth/me");
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(checked.front().header("authorization"), "Bearer desktop-e2e-key");

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success()) << status->code.value_or(-1) << " signal " << status->signal.value_or(0);
    EXPECT_EQ(count_lines(run.stderr_lines(), EXIT_LINE), 2u);
    // The exit handler killed the launcher, and the gateway with it.
    EXPECT_TRUE(eventually([] { return !gateway_answers(); }, 60s));

    std::vector<std::string> messages;
    for (const auto& line : run.log_lines())
        if (auto close = line.find("] "); close != std::string::npos)
            messages.push_back(line.substr(close + 2));
    const std::vector<LineStep> logged = {
        { "key check", { exact("validate_vora_key_at_startup: VORA key is valid") } },
        { "launcher start", { exact("setup(): spawn_launcher_and_wait start (provider_configured=true)") } },
        { "gateway ready", { exact("setup(): spawn_launcher_and_wait Ok — gateway READY port=28789") } },
        { "window", { exact("setup(): main window created (rc13 Lesson 491)") } },
    };
    EXPECT_TRUE(ordered_steps(messages, logged, &why)) << why;
}

// However the program is asked to end, the exit handler runs once for the request and once
// as the loop ends, and the process ends with status 0.
TEST_F(Startup, EveryWayOfEndingRunsTheExitHandlerTwiceAndEndsCleanly)
{
    struct Ending {
        std::string name;
        std::function<void(ProgramRun&, X11Session&, const WindowInfo&)> end;
    };
    const std::vector<Ending> endings = {
        { "window closed", [](ProgramRun&, X11Session& x, const WindowInfo& w) { EXPECT_TRUE(x.request_close(w.id)); } },
        { "SIGTERM", [](ProgramRun& run, X11Session&, const WindowInfo&) { run.signal(SIGTERM); } },
        { "SIGINT", [](ProgramRun& run, X11Session&, const WindowInfo&) { run.signal(SIGINT); } },
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        ProgramRun run(options());
        auto window = start(run);
        ASSERT_TRUE(window);
        EXPECT_EQ(count_lines(run.stderr_lines(), EXIT_LINE), 0u);
        ending.end(run, *m_x, *window);
        auto status = run.wait_exit(60s);
        ASSERT_TRUE(status) << "still running";
        EXPECT_TRUE(status->success()) << status->code.value_or(-1) << " signal " << status->signal.value_or(0);
        auto lines = run.stderr_lines();
        EXPECT_EQ(count_lines(lines, EXIT_LINE), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
        // Nothing is left of the program's window (the X server may notice the closed
        // connection a moment after the process has been reaped).
        EXPECT_TRUE(eventually([&] { return !m_x->window_of(run.pid()); }, 30s));
    }
}

} // namespace
} // namespace qv::desktop_e2e
