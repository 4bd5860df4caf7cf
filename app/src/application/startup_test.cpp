// Start-up order and lines, the main window's dashboard capture, the exit handler and the
// values run() reads from the environment, on a shell without a window in a temporary HOME.

#include <fstream>
#include <sstream>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "application/app_state.h"
#include "application/exit_handler.h"
#include "application/main_window.h"
#include "application/managed_states.h"
#include "application/run.h"
#include "application/setup.h"
#include "core/env.h"
#include "core/process.h"
#include "core/resources.h"
#include "shell/headless_shell.h"
#include "support/temp_home.h"

namespace qv::application {
namespace {

namespace fs = std::filesystem;

// A handle of a subsystem type this test never looks into.
template<typename T>
std::shared_ptr<T> fake_handle()
{
    // Each T has its own static, so the handle is non-null and every call for one type gives the
    // same address. The address is not heap memory, which is why the deleter does nothing; the
    // object behind it must not be read.
    static char marker;
    return std::shared_ptr<T>(reinterpret_cast<T*>(&marker), [](T*) { });
}

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives two
// lines, while blank lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The log file's messages, without their time stamps.
std::vector<std::string> log_messages(const fs::path& home)
{
    // A log file that does not exist opens as a failed stream, so the result is then an empty list
    // and not an error.
    std::vector<std::string> messages;
    std::ifstream in(home / ".quorvane" / "quorvane.log");
    for (std::string line; std::getline(in, line);) {
        // The first "] " ends the stamp, so a later one inside the message does no harm. For
        // "[12:00] ready" it is found at 6 and the message starts at 8. A line without a stamp
        // fails the test but is kept whole, so the indices of the other messages stay right.
        auto close = line.find("] ");
        EXPECT_TRUE(line.starts_with("[") && close != std::string::npos) << line;
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

// Runs start-up against services that write their name into m_calls instead of doing work. A test
// sets the outcome fields first, calls run_setup, then compares the printed lines, the recorded
// calls, the log file and the state.
class StartupTest : public ::testing::Test {
protected:
    StartupTest()
    {
        // With this variable unset the data directory falls back to .local/share below HOME, the
        // place data_dir() expects.
        env::unset("XDG_DATA_HOME");
        env::set(RESOURCES_DIR_ENV, (m_home / "res").string());
        // A bind address inherited from the caller's environment would change the pairing server
        // call that the tests compare.
        env::unset("QV_PAIRING_BIND");
        m_state = std::make_shared<AppState>();
        // The fixture keeps its own pointer to the managed state, so a test can look at what
        // start-up stored there.
        m_shell.manage(m_state);
        m_shell.manage(std::make_shared<ManagedPairingCommands>(
            ManagedPairingCommands { fake_handle<pairing_commands::PairingCommands>() }));
        m_shell.manage(std::make_shared<ManagedWorkspaceClient>(
            ManagedWorkspaceClient { fake_handle<workspace_sync::WorkspaceClient>() }));
        m_services = recording_services();
    }
    // The resources variable is process-wide and would otherwise reach the tests that do not use
    // this fixture.
    ~StartupTest() override { env::unset(RESOURCES_DIR_ENV); }

    fs::path data_dir() const { return m_home / ".local" / "share" / std::string(m_shell.identifier()); }
    fs::path resources() const { return m_home / "res"; }
    fs::path chat_json() const { return m_home / ".quorvane" / "chat.json"; }

    Services recording_services()
    {
        // Starts from the unbuilt set, so a service that is not replaced below keeps its default
        // behaviour.
        Services s = unbuilt_services();
        // The services copy this helper, and it holds the fixture's address, so they must not be
        // called after the fixture is gone.
        auto note = [this](std::string what) { m_calls.push_back(std::move(what)); };
        s.install_gateway_plugin = [=](shell::Shell&) { note("install_gateway_plugin"); };
        s.migrate_user_config = [=] { note("migrate_user_config"); };
        // The call is noted before the flag is looked at, so a failing step is still the last
        // entry in m_calls. The flag is read when the step runs, which lets a test change it
        // between two runs without building the services again.
        s.first_run_bootstrap = [=, this]() -> Result<void> {
            note("first_run_bootstrap");
            if (m_first_run_fails)
                return fail("cannot write chat.json: read-only file system");
            return {};
        };
        s.ensure_provider_config_free = [=, this]() -> Result<ProviderBootstrapReport> {
            note("ensure_provider_config_free");
            if (m_bootstrap_fails)
                return fail("chat.json is not writable");
            // m_configured sets both the flag and the key source, so the report cannot say that a
            // provider is configured and that login is required at once.
            return ProviderBootstrapReport { m_configured, "https://cloud.test/v1", m_configured ? "Env" : "LoginRequired" };
        };
        s.publish_env_key_from_chat_json = [=] { note("publish_env_key"); };
        s.check_stored_session = [=](shell::Shell&) { note("check_stored_session"); };
        s.resolve_plan_and_default_model = [=](shell::Shell&) { note("resolve_plan"); };
        s.didideza_json_path = [=, this]() -> Result<fs::path> { return chat_json(); };
        // Three outcomes come from two fields: an error if m_keys_error is set, otherwise the
        // count, where 0 leads to the "no BYO keys" line.
        s.restore_provider_keys_on_boot = [=, this](shell::Shell&) -> Result<size_t> {
            note("restore_provider_keys");
            if (m_keys_error)
                return fail(*m_keys_error);
            return m_keys_restored;
        };
        s.spawn_launcher_and_wait = [=, this](shell::Shell&) -> Result<void> {
            note("spawn_launcher_and_wait");
            if (m_launcher_error)
                return fail(*m_launcher_error);
            return {};
        };
        s.host_bridge_script = [] { return std::string("/* bridge */"); };
        s.discover_modules = [=](const fs::path& folder) {
            note("discover " + folder.string());
            return fake_handle<modules::registry::Registry>();
        };
        // Raises the count that registry_len returns. With the starting value of 2, the line
        // before this step says "discovered 2" and the line after it says "3 total". The field is
        // not put back, so a second run in the same test begins at 3.
        s.discover_bundled_into = [=, this](modules::registry::Registry&, const fs::path& folder) {
            note("bundled " + folder.string());
            m_registry_len = 3;
        };
        s.registry_len = [this](const modules::registry::Registry&) { return m_registry_len; };
        s.workspace_set_cursor_dir = [=](workspace_sync::WorkspaceClient&, const fs::path& dir) { note("cursor " + dir.string()); };
        s.workspace_start = [=](workspace_sync::WorkspaceClient&) { note("workspace_start"); };
        // Writes the whole configuration into the call, so a changed default shows up as a
        // different string, such as "scheduler 60 10 5 true". Tick and lookahead are handed back
        // because start-up prints them from the result.
        s.spawn_scheduler = [=](const SchedulerConfig& c) -> Result<StartedScheduler> {
            note(fmt::format("scheduler {} {} {} {}", c.tick_seconds, c.lookahead_minutes, c.backfill_minutes, c.enabled));
            return StartedScheduler { fake_handle<scheduler::SchedulerHandle>(), c.tick_seconds, c.lookahead_minutes };
        };
        s.restore_identity = [=](pairing_commands::PairingCommands&, const fs::path& dir) -> Result<void> {
            note("restore_identity " + dir.string());
            return {};
        };
        // Port 0 asks the system to choose a port, so the answer carries another number than the
        // request: 0 comes back as 40123, while 39000 comes back as 39000. This shows that the
        // printed port is taken from the started server and not from the request.
        s.pairing_server_start = [=, this](std::shared_ptr<pairing_commands::PairingCommands>,
                                           const PairingBind& bind) -> Result<StartedPairingServer> {
            note(fmt::format("pairing_server {}:{}", bind.address, bind.port));
            if (m_bind_fails)
                return fail("Address already in use");
            return StartedPairingServer { fake_handle<pairing::PairingServerState>(), bind.port ? bind.port : uint16_t(40123) };
        };
        s.pairing_heartbeat_start = [=](auto, auto) {
            note("heartbeat");
            return fake_handle<pairing::PairingHeartbeatState>();
        };
        return s;
    }

    // Runs setup and returns its standard error lines.
    std::vector<std::string> run_setup(Result<void>* outcome = nullptr)
    {
        ::testing::internal::CaptureStderr();
        // On the shell's GUI thread, as the program runs it: page loads queue behind it.
        Result<void> done;
        // The call blocks until setup has returned, so the lambda may write to the local variable
        // by reference and the capture can end right after it.
        m_shell.run_on_main_thread_blocking([&] { done = setup(m_shell, m_services); });
        auto err = ::testing::internal::GetCapturedStderr();
        // Work that setup queued on the GUI thread runs here. The capture is already closed, so
        // its output is not among the returned lines, but its effects are in place when the test
        // looks at the state.
        m_shell.drain();
        // A caller that passes an outcome judges it itself; without one, a failed start-up fails
        // the test. The error message is evaluated just on failure, since a successful result has
        // no error to read.
        if (outcome)
            *outcome = done;
        else
            EXPECT_TRUE(done.has_value()) << done.error().message;
        return lines_of(err);
    }

    // Declared first, so the temporary home exists before the shell is built and is removed after
    // the shell is gone.
    qv::testing::TempHome m_home;
    shell::HeadlessShell m_shell;
    std::shared_ptr<AppState> m_state;
    Services m_services;
    std::vector<std::string> m_calls;
    // These fields choose what the services answer and have to be set before run_setup. The
    // defaults describe a machine with no key, no failure and no stored keys. An optional error
    // without a value means that the step succeeds.
    bool m_configured = false;
    bool m_first_run_fails = false;
    bool m_bootstrap_fails = false;
    std::optional<std::string> m_keys_error;
    bool m_bind_fails = false;
    std::optional<std::string> m_launcher_error;
    size_t m_keys_restored = 0;
    // The number of modules found before the bundled folder is added.
    size_t m_registry_len = 2;
};

// Both lists are compared as a whole, so an added, lost or moved step fails this test. A new
// start-up line or service call needs its entry here at the right place.
TEST_F(StartupTest, NoKeyAnywhereDefersTheLauncherAndStartsEverythingElse)
{
    auto lines = run_setup();
    auto pid = std::to_string(::getpid());
    const std::vector<std::string> expected {
        "[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install=" + resources().string() + ")",
        "[quorvane] setup: resources = " + resources().string(),
        "[quorvane] VORA provider bootstrap: configured=false, endpoint=https://cloud.test/v1, key_source=LoginRequired",
        "[quorvane] " + chat_json().string() + ": ok",
        "[quorvane] provider-keys: no BYO keys in vault",
        "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes",
        "[quorvane] Lesson 834: no Resources-dir icon resolved — window keeps the shell's default icon",
        "[quorvane] modules: discovered 2 from " + (data_dir() / "modules").string(),
        "[quorvane] modules: after bundled discovery, 3 total",
        "[quorvane] workspace sync loop started",
        "[quorvane] agent scheduler started (tick=60s, lookahead=10min)",
        "[quorvane] pairing HTTP server listening on 0.0.0.0:40123 (PID " + pid + ")",
    };
    EXPECT_EQ(lines, expected);

    // The launcher is not in this list because no provider is configured. The order carries
    // meaning: the cursor directory is set before the sync loop starts, and the identity is
    // restored before the pairing server that is followed by the heartbeat.
    const std::vector<std::string> calls {
        "install_gateway_plugin", "migrate_user_config", "first_run_bootstrap", "ensure_provider_config_free",
        "publish_env_key", "check_stored_session", "resolve_plan", "restore_provider_keys",
        "discover " + (data_dir() / "modules").string(), "bundled " + (resources() / "modules").string(),
        "cursor " + data_dir().string(), "workspace_start", "scheduler 60 10 5 true",
        "restore_identity " + data_dir().string(), "pairing_server 0.0.0.0:0", "heartbeat",
    };
    EXPECT_EQ(m_calls, calls);

    auto window = m_shell.window("main");
    ASSERT_TRUE(window);
    // The cast is valid because this shell creates headless windows, whose options can be read
    // back.
    const auto& options = static_cast<shell::HeadlessWindow&>(*window).options();
    EXPECT_EQ(options.title, "Quorvane");
    EXPECT_EQ(std::tie(options.width, options.height, options.min_width, options.min_height), std::tuple(1200, 820, 800, 560));
    EXPECT_EQ(options.url, m_shell.app_page_url() + "index.html");
    EXPECT_EQ(options.init_script, "/* bridge */");
    EXPECT_TRUE(options.resizable && options.visible && options.decorated && options.centred);

    // The address is stored and locked while the window is being created, as the "(immediate)" log
    // line below shows, so a later page load cannot replace it.
    EXPECT_EQ(m_state->dashboard_url.get(), m_shell.app_page_url() + "index.html");
    EXPECT_TRUE(m_state->dashboard_url_locked.get());
    EXPECT_TRUE(m_state->modules.get());
    EXPECT_TRUE(m_state->scheduler.get());
    EXPECT_TRUE(m_state->pairing_server.get());
    EXPECT_TRUE(m_state->pairing_heartbeat.get());

    // The log file gets fewer messages than standard error, and this comparison fixes which ones
    // go there.
    const std::vector<std::string> logged {
        "setup(): LoginRequired — deferring launcher spawn until vora_login completes",
        "create_main_window: captured dashboard URL (immediate) = " + m_shell.app_page_url() + "index.html",
        "setup(): main window created (rc13 Lesson 491)",
    };
    EXPECT_EQ(log_messages(m_home.path()), logged);
}

TEST_F(StartupTest, ConfiguredProviderStartsTheLauncher)
{
    m_configured = true;
    m_keys_restored = 2;
    auto lines = run_setup();
    EXPECT_EQ(lines[4], "[quorvane] provider-keys: restored 2 BYO keys from vault into process env");
    EXPECT_EQ(lines[5], "[quorvane] gateway READY on port 28789");
    auto logged = log_messages(m_home.path());
    // Stops the test here if the log is too short, before the two entries are read by index.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0], "setup(): spawn_launcher_and_wait start (provider_configured=true)");
    EXPECT_EQ(logged[1], "setup(): spawn_launcher_and_wait Ok — gateway READY port=28789");
}

// A launcher that does not come up is not fatal: run_setup is called without an outcome and so
// also demands that start-up succeeds.
TEST_F(StartupTest, LauncherFailureIsReportedAndStartUpGoesOn)
{
    m_configured = true;
    m_launcher_error = "gateway did not answer within 30s";
    auto lines = run_setup();
    EXPECT_EQ(lines[5], "[quorvane] gateway NOT ready: gateway did not answer within 30s");
    // Entry 0 is the start message, so the result of the launcher is entry 1.
    EXPECT_EQ(log_messages(m_home.path())[1], "setup(): spawn_launcher_and_wait Err — gateway did not answer within 30s");
    EXPECT_TRUE(m_shell.window("main"));
    // Searching backwards from position 0 can match at the very beginning only, which makes this a
    // prefix test. The rest of the line holds the port and the process number.
    EXPECT_EQ(lines.back().rfind("[quorvane] pairing HTTP server listening on", 0), 0u);
}

TEST_F(StartupTest, FirstRunWriteOrProviderBootstrapFailureEndsStartUp)
{
    m_first_run_fails = true;
    Result<void> outcome;
    run_setup(&outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "cannot write chat.json: read-only file system");
    // The failing step is the last recorded call, so nothing after it was started.
    EXPECT_EQ(m_calls.back(), "first_run_bootstrap");

    // The second run gets past the first-run step and fails one step later. m_calls still holds
    // the calls of the first run, but its last entry belongs to this one.
    m_first_run_fails = false;
    m_bootstrap_fails = true;
    run_setup(&outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "chat.json is not writable");
    EXPECT_EQ(m_calls.back(), "ensure_provider_config_free");
    // Covers both runs, since each ends before the window is created.
    EXPECT_FALSE(m_shell.window("main"));
}

TEST_F(StartupTest, ProviderKeyRestoreErrorIsReported)
{
    // The error is printed and start-up goes on to the launcher decision in the next line.
    m_keys_error = "vault is locked";
    auto lines = run_setup();
    EXPECT_EQ(lines[4], "[quorvane] provider-keys restore error: vault is locked");
    EXPECT_EQ(lines[5], "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes");
}

TEST_F(StartupTest, GatewayConfigurationCheckNeverChangesTheFile)
{
    // The expected lines follow the provider bootstrap line directly. One that ends in ": " is a
    // prefix, because the parser's own message comes after it.
    struct Case {
        std::string content;
        std::vector<std::string> lines; // after "[quorvane] "
    };
    const std::string path = chat_json().string();
    // Empty or invalid JSON gives a warning and still the ok line, for two lines in all. Bytes
    // that are not UTF-8 give the read error and no ok line is listed.
    const Case cases[] = {
        { "{\"a\":1}", { path + ": ok" } },
        { "  \n\t", { "WARNING: " + path + " exists but is empty; gateway will use defaults", path + ": ok" } },
        { "{", { "WARNING: " + path + " is not valid JSON: ", path + ": ok" } },
        { "\xff\xfe", { path + " read error: the file is not valid UTF-8 text" } },
    };
    // No start-up has run yet to create the folder, and opening a file for writing does not create
    // its parent.
    fs::create_directories(chat_json().parent_path());
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before start-up reads it.
        std::ofstream(chat_json(), std::ios::binary | std::ios::trunc) << c.content;
        // The window of the previous case still holds the label "main", and a second window with
        // the same label cannot be created.
        if (auto window = m_shell.window("main"))
            (void)window->close();
        auto lines = run_setup();
        // The bootstrap line serves as the anchor, so the check does not depend on how many lines
        // are printed before it.
        auto at = std::find(lines.begin(), lines.end(),
                            "[quorvane] VORA provider bootstrap: configured=false, endpoint=https://cloud.test/v1, key_source=LoginRequired");
        ASSERT_NE(at, lines.end());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // Steps forward before comparing, and stops the test at the end of the output instead
            // of reading past it.
            ASSERT_NE(++at, lines.end());
            // The parser's message stands between the prefix and " — gateway may fail".
            if (c.lines[i].ends_with(": ")) {
                // The middle of the line is the parser's wording, so just the two ends are
                // compared.
                EXPECT_TRUE(at->starts_with("[quorvane] " + c.lines[i]) && at->ends_with(" — gateway may fail")) << *at;
            } else {
                EXPECT_EQ(*at, "[quorvane] " + c.lines[i]);
            }
        }
        // Read back in binary and compared byte for byte: start-up may report a broken file but
        // must not repair or rewrite it.
        std::ifstream in(chat_json(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
}

TEST_F(StartupTest, NoDataDirectoryDisablesModulesButNotTheServices)
{
    // The constructor has already unset XDG_DATA_HOME, so without HOME there is nothing left to
    // derive the data directory from.
    env::unset("HOME");
    auto lines = run_setup();
    // Put back straight after the run, because the variable belongs to the whole process.
    env::set("HOME", m_home.path().string());
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    // The reason between the two fixed ends is not compared.
    auto modules_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[quorvane] cannot resolve app_data_dir: ") && l.ends_with(" — modules disabled");
    });
    EXPECT_NE(modules_line, lines.end());
    EXPECT_TRUE(has("[quorvane] cannot resolve app_data_dir — workspace cursor will not persist"));
    EXPECT_TRUE(has("[quorvane] workspace sync loop started"));
    EXPECT_TRUE(has("[quorvane] agent scheduler started (tick=60s, lookahead=10min)"));
    // The registry stays empty, while the sync loop, the scheduler and the pairing server run
    // without the directory.
    EXPECT_FALSE(m_state->modules.get());
    // No identity restore without the directory; the server still starts.
    EXPECT_EQ(std::count_if(m_calls.begin(), m_calls.end(), [](auto& c) { return c.starts_with("restore_identity"); }), 0);
    EXPECT_TRUE(m_state->pairing_server.get());
}

TEST_F(StartupTest, PairingBindAddress)
{
    struct Case {
        std::optional<std::string> bind;
        std::string server_call;
        std::string port_shown;
    };
    const Case cases[] = {
        { "127.0.0.1:39000", "pairing_server 127.0.0.1:39000", "39000" },
        { "[::1]:39001", "pairing_server ::1:39001", "39001" },
        { "localhost:39000", "pairing_server 0.0.0.0:0", "40123" },
        { "127.0.0.1", "pairing_server 0.0.0.0:0", "40123" },
        { "127.0.0.1:70000", "pairing_server 0.0.0.0:0", "40123" },
        { "::1:39000", "pairing_server 0.0.0.0:0", "40123" },
    };
    for (const auto& c : cases) {
        // Each case has a value, so the optional can be read without a check.
        env::set("QV_PAIRING_BIND", *c.bind);
        // The expected call is searched for in the whole list, so a fallback call left over from
        // an earlier case could hide a wrong one.
        m_calls.clear();
        if (auto w = m_shell.window("main"))
            (void)w->close();
        auto lines = run_setup();
        EXPECT_NE(std::find(m_calls.begin(), m_calls.end(), c.server_call), m_calls.end()) << *c.bind;
        EXPECT_EQ(lines.back(), "[quorvane] pairing HTTP server listening on 0.0.0.0:" + c.port_shown + " (PID "
                                    + std::to_string(::getpid()) + ")")
            << *c.bind;
    }
    // A failed bind costs the phone pairing and nothing else: run_setup still expects start-up to
    // succeed.
    m_bind_fails = true;
    auto lines = run_setup();
    EXPECT_EQ(lines.back(), "[quorvane] pairing HTTP server FAILED to bind: Address already in use — phone pairing disabled");
}

TEST_F(StartupTest, UnbuiltSubsystemsSayNotBuiltYetAndStartUpCompletes)
{
    // Replaces the recording services altogether, so this test looks at the printed lines and
    // leaves m_calls alone.
    m_services = unbuilt_services();
    auto lines = run_setup();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] VORA provider bootstrap: not built yet"), lines.end());
    // A provider bootstrap that is not built counts as not configured, so the launcher is deferred
    // here too.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] module registry: not built yet"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] agent scheduler: not built yet"), lines.end());
    EXPECT_TRUE(m_shell.window("main"));
}

TEST(MainWindow, DashboardUrls)
{
    // The own scheme, localhost with or without a port, and qv.localhost count as the dashboard,
    // over http as well as https.
    for (auto url : { "qv://localhost/index.html", "http://localhost:1420/", "https://localhost", "http://qv.localhost/x",
                      "https://qv.localhost" })
        EXPECT_TRUE(is_dashboard_url(url)) << url;
    // The loopback address is not treated as localhost, which keeps the gateway's own page out.
    // The scheme is compared with its case, and an empty address is refused.
    for (auto url : { "http://127.0.0.1:28789/chat", "about:blank", "QV://localhost/", "file:///tmp/x", "" })
        EXPECT_FALSE(is_dashboard_url(url)) << url;
}

TEST(MainWindow, PageLoadsRecordTheFirstOwnPageOnly)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    // Called before any state is managed: the load is logged and skipped, not treated as an error.
    main_window_on_page_load(shell, "qv://localhost/");
    auto state = std::make_shared<AppState>();
    shell.manage(state);
    // The blank page is passed over without a log line, the second address is saved and locked,
    // and the third is logged as foreign although the lock is already set. The last is a dashboard
    // page, but the lock keeps it from being stored and nothing is logged.
    for (auto url : { "about:blank", "qv://localhost/index.html", "http://127.0.0.1:28789/", "qv://localhost/other" })
        main_window_on_page_load(shell, url);
    EXPECT_EQ(state->dashboard_url.get(), "qv://localhost/index.html");
    EXPECT_TRUE(state->dashboard_url_locked.get());
    const std::vector<std::string> logged {
        "create_main_window: on_page_load: AppState not yet managed; skipping",
        "create_main_window: on_page_load: saved dashboard URL = qv://localhost/index.html (locked, future page-loads will not overwrite)",
        "create_main_window: on_page_load: ignoring non-dashboard URL = http://127.0.0.1:28789/",
    };
    EXPECT_EQ(log_messages(home.path()), logged);
}

TEST(MainWindow, IconFromTheResources)
{
    qv::testing::TempHome home;
    env::set(RESOURCES_DIR_ENV, home.path().string());
    fs::create_directories(home / "icons");
    // Not an image: skipped; the next candidate is used.
    std::ofstream(home / "icons" / "icon.png") << "not a png";
    const unsigned char ico[] = { 0, 0, 1, 0, 1, 0, 16, 16 };
    // Written with an explicit length, because the data contains zero bytes and streaming it as
    // text would stop at the first one.
    std::ofstream(home / "icons" / "icon.ico", std::ios::binary).write(reinterpret_cast<const char*>(ico), sizeof ico);
    shell::HeadlessShell shell;
    shell.manage(std::make_shared<AppState>());
    Services services = unbuilt_services();
    services.host_bridge_script = [] { return std::string(); };
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(create_main_window(shell, services));
    // Silence means that an icon was found; without one, a line about the default icon would be
    // printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A second window with the same label fails and is reported.
    ::testing::internal::CaptureStderr();
    auto again = create_main_window(shell, services);
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_EQ(err, "[quorvane] main window creation failed: " + again.error().message + "\n");
    EXPECT_EQ(log_messages(home.path()).back(), "setup(): create_main_window FAILED: " + again.error().message);
    // There is no fixture here to remove the variable, so the test does it.
    env::unset(RESOURCES_DIR_ENV);
    shell.drain();
}

TEST(ExitHandler, StopsInOrderOnceAndPrintsOnEveryEvent)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    shell.manage(state);
    std::vector<std::string> stops;
    Services services = unbuilt_services();
    // Copied before the slot is replaced, so the recorder can pass the child on and the process
    // really is killed.
    auto real_kill = services.kill_launcher;
    services.kill_launcher = [&](std::unique_ptr<proc::Child> child) {
        stops.push_back("launcher");
        real_kill(std::move(child));
    };
    services.pairing_heartbeat_stop = [&](pairing::PairingHeartbeatState&) { stops.push_back("heartbeat"); };
    services.pairing_server_stop = [&](pairing::PairingServerState&) { stops.push_back("server"); };
    services.stop_scheduler = [&](scheduler::SchedulerHandle&) { stops.push_back("scheduler"); };

    // Sleeps far longer than the test takes, so its end can be put down to the exit handler.
    auto child = proc::spawn(proc::SpawnOptions { .program = "sleep", .args = { "30" } });
    ASSERT_TRUE(child) << child.error().message;
    // Taken now, because the next line gives the child away to the state.
    pid_t pid = (*child)->pid();
    state->launcher_child.set(std::move(*child));
    state->pairing_heartbeat.set(fake_handle<pairing::PairingHeartbeatState>());
    state->pairing_server.set(fake_handle<pairing::PairingServerState>());
    state->scheduler.set(fake_handle<scheduler::SchedulerHandle>());

    ::testing::internal::CaptureStderr();
    // A normal exit delivers both events. Each prints its line, but the first one empties the
    // slots, so the second finds nothing left to stop and the list holds four entries, not eight.
    exit_handler(shell, services, shell::RunEvent::ExitRequested);
    exit_handler(shell, services, shell::RunEvent::Exit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[quorvane] exit — killing launcher child\n[quorvane] exit — killing launcher child\n");
    EXPECT_EQ(stops, (std::vector<std::string> { "launcher", "heartbeat", "server", "scheduler" }));
    // Signal 0 sends nothing and just asks whether the process exists. A child that ended but was
    // not waited for would still be found, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the launcher child still runs";
    EXPECT_EQ(*state->launcher_child.lock(), nullptr);
}

// No launcher child is set, as when start-up was deferred until login. The launcher service is
// then not called at all, and the scheduler is still stopped.
TEST(ExitHandler, WaitingForLoginStillStopsTheServices)
{
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    shell.manage(state);
    std::vector<std::string> stops;
    Services services = unbuilt_services();
    services.kill_launcher = [&](std::unique_ptr<proc::Child>) { stops.push_back("launcher"); };
    services.stop_scheduler = [&](scheduler::SchedulerHandle&) { stops.push_back("scheduler"); };
    state->scheduler.set(fake_handle<scheduler::SchedulerHandle>());
    ::testing::internal::CaptureStderr();
    exit_handler(shell, services, shell::RunEvent::Exit);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stops, std::vector<std::string> { "scheduler" });
}

TEST(Run, WorkspaceClientValuesFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> vars;
        std::string jwt;
        std::string base_url;
    };
    // VORA_BASE comes before VORA_URL, and BRENMOOR_VORA_URL is used when neither is set. A value
    // of blanks counts as unset, so the first case moves on to VORA_URL, but a value that is used
    // keeps its blanks, as in " tok ". Text that is not valid UTF-8 counts as unset as well.
    const Case cases[] = {
        { { { "VORA_BASE", "   " }, { "VORA_URL", "https://a.test/v1 " } }, "", "https://a.test/v1 " },
        { { { "VORA_API_KEY", " tok " }, { "BRENMOOR_VORA_URL", "https://b.test" } }, " tok ", "https://b.test" },
        { { { "VORA_BASE", "https://c.test" }, { "VORA_URL", "https://a.test" } }, "", "https://c.test" },
        { { { "VORA_BASE", "\xff" }, { "VORA_API_KEY", "\xfe" } }, "", default_base_url() },
        { {}, "", default_base_url() },
    };
    for (const auto& c : cases) {
        // Clears all four names, since a case sets just some of them and would otherwise see the
        // values of the one before.
        for (auto name : { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" })
            env::unset(name);
        for (const auto& [name, value] : c.vars)
            env::set(name, *value);
        auto values = read_workspace_env();
        EXPECT_EQ(values.jwt, c.jwt);
        EXPECT_EQ(values.base_url, c.base_url);
    }
    for (auto name : { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" })
        env::unset(name);
    EXPECT_TRUE(default_base_url().starts_with("https://"));
}

TEST(Run, AssembleManagesTheStatesAndRoutesCommands)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    Services services = unbuilt_services();
    services.build_pairing_state = [] { return fake_handle<pairing_commands::PairingCommands>(); };
    std::string made_with;
    services.make_workspace_client = [&](const std::string& base, const std::string& jwt) {
        // Joins both arguments with a bar, so one comparison shows their values and their order.
        made_with = base + "|" + jwt;
        return fake_handle<workspace_sync::WorkspaceClient>();
    };
    env::set("VORA_API_KEY", "k1");
    env::set("VORA_BASE", "https://w.test");
    auto assembly = assemble(shell, services);
    // The values were read during assembly, so they can go before the checks.
    env::unset("VORA_API_KEY");
    env::unset("VORA_BASE");
    EXPECT_EQ(made_with, "https://w.test|k1");
    // The shell finds a state by its type, and it must be the same object that the assembly holds,
    // not a copy.
    EXPECT_EQ(shell.state<AppState>(), assembly.state.get());
    ASSERT_TRUE(shell.state<ManagedPairingCommands>());
    ASSERT_TRUE(shell.state<ManagedWorkspaceClient>());
    // A type that was never managed is not found.
    EXPECT_EQ(shell.state<Services>(), nullptr);

    // Sends a command through the assembled handler and waits for its answer, which shows that the
    // routing works from end to end.
    auto answer = shell.invoke("main", shell.app_page_url(), "voice_diagnostics", Json::object()).get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 10u);

    ::testing::internal::CaptureStderr();
    // The exit goes through the shell's own events here, not through a direct call, so the printed
    // line proves that the assembly attached the exit handler. The wait is limited to five
    // seconds.
    shell.request_exit(0);
    shell.wait_for_exit(std::chrono::seconds(5));
    shell.drain();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[quorvane] exit — killing launcher child"), std::string::npos) << err;
    // The assembly was declared after the shell and is destroyed before it, so the handler is
    // taken out while everything is still alive.
    shell.set_command_handler({});
}

TEST(Run, ContextOnALargeStack)
{
    size_t seen = 0;
    // The function returns after the callback has finished, so the local variable can be written
    // by reference and read below. The callback asks for the attributes of the thread it runs on,
    // and these must be destroyed again after use.
    create_on_large_stack([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
    });
    // At least 8 MiB, that is 8388608 bytes; a larger stack passes too.
    EXPECT_GE(seen, size_t(8) * 1024 * 1024);
    // Runs in a child process, because the exception ends the program. Both the exit code 101 and
    // the text on standard error must match.
    EXPECT_EXIT(create_on_large_stack([] { throw std::runtime_error("bad context"); }), ::testing::ExitedWithCode(101),
                "creation of the generated application context panicked");
}

} // namespace
} // namespace qv::application
