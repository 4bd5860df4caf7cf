// Start-up order and lines, the main window's dashboard capture, the exit handler and the
// values run() reads from the environment, on a shell without a window in a temporary HOME.

#include <fstream>
#include <sstream>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "application/exit_handler.h"
#include "main_window/main_window.h"
#include "application/wiring.h"
#include "credential_store/memory_store.h"
#include "application/run.h"
#include "application/setup.h"
#include "core/env.h"
#include "core/process.h"
#include "core/resources.h"
#include "shell/headless_shell.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace qv::application {
namespace {

namespace fs = std::filesystem;

using qv::testing::lines_of;

// The log file's messages, without their time stamps.
std::vector<std::string> log_messages(const fs::path& home)
{
    std::vector<std::string> messages;
    std::ifstream in(home / ".quorvane" / "quorvane.log");
    for (std::string line; std::getline(in, line);) {
        auto close = line.find("] ");
        EXPECT_TRUE(line.starts_with("[") && close != std::string::npos) << line;
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

class StartupTest : public ::testing::Test {
protected:
    StartupTest()
    {
        env::unset("XDG_DATA_HOME");
        env::set(RESOURCES_DIR_ENV, (m_home / "res").string());
        env::unset("QV_PAIRING_BIND");
        m_state = std::make_shared<AppState>();
        m_services = recording_services();
    }
    ~StartupTest() override { env::unset(RESOURCES_DIR_ENV); }

    fs::path data_dir() const { return m_home / ".local" / "share" / std::string(m_shell.identifier()); }
    fs::path resources() const { return m_home / "res"; }
    fs::path chat_json() const { return m_home / ".quorvane" / "chat.json"; }

    Services recording_services()
    {
        Services s = unbuilt_services();
        auto note = [this](std::string what) { m_calls.push_back(std::move(what)); };
        s.install_gateway_plugin = [=](shell::Shell&) { note("install_gateway_plugin"); };
        s.migrate_user_config = [=] { note("migrate_user_config"); };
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
            return ProviderBootstrapReport { m_configured, "https://cloud.test/v1", m_configured ? "Env" : "LoginRequired" };
        };
        s.publish_env_key_from_chat_json = [=] { note("publish_env_key"); };
        s.check_stored_session = [=](shell::Shell&) { note("check_stored_session"); };
        s.resolve_plan_and_default_model = [=](shell::Shell&) { note("resolve_plan"); };
        s.didideza_json_path = [=, this]() -> Result<fs::path> { return chat_json(); };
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
        return s;
    }

    // Runs setup and returns its standard error lines.
    std::vector<std::string> run_setup(Result<void>* outcome = nullptr)
    {
        ::testing::internal::CaptureStderr();
        // On the shell's GUI thread, as the program runs it: page loads queue behind it.
        Result<void> done;
        m_shell.run_on_main_thread_blocking([&] { done = setup(m_shell, *m_state, m_services); });
        auto err = ::testing::internal::GetCapturedStderr();
        m_shell.drain();
        if (outcome)
            *outcome = done;
        else
            EXPECT_TRUE(done.has_value()) << done.error().message;
        return lines_of(err);
    }

    qv::testing::TempHome m_home;
    shell::HeadlessShell m_shell;
    std::shared_ptr<AppState> m_state;
    Services m_services;
    std::vector<std::string> m_calls;
    bool m_configured = false;
    bool m_first_run_fails = false;
    bool m_bootstrap_fails = false;
    std::optional<std::string> m_keys_error;
    std::optional<std::string> m_launcher_error;
    size_t m_keys_restored = 0;
};

TEST_F(StartupTest, NoKeyAnywhereDefersTheLauncherAndStartsEverythingElse)
{
    auto lines = run_setup();
    const std::vector<std::string> expected {
        "[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install=" + resources().string() + ")",
        "[quorvane] setup: resources = " + resources().string(),
        "[quorvane] VORA provider bootstrap: configured=false, endpoint=https://cloud.test/v1, key_source=LoginRequired",
        "[quorvane] " + chat_json().string() + ": ok",
        "[quorvane] provider-keys: no BYO keys in vault",
        "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes",
        "[quorvane] Lesson 834: no Resources-dir icon resolved — window keeps the shell's default icon",
        "[quorvane] module registry: not built yet",
        "[quorvane] workspace sync client not registered — sync loop not started",
        "[quorvane] agent scheduler: not built yet",
        "[quorvane] pairing server and heartbeat: not built yet",
    };
    EXPECT_EQ(lines, expected);

    const std::vector<std::string> calls {
        "install_gateway_plugin", "migrate_user_config", "first_run_bootstrap", "ensure_provider_config_free",
        "publish_env_key", "check_stored_session", "resolve_plan", "restore_provider_keys",
    };
    EXPECT_EQ(m_calls, calls);

    auto window = m_shell.window("main");
    ASSERT_TRUE(window);
    const auto& options = static_cast<shell::HeadlessWindow&>(*window).options();
    EXPECT_EQ(options.title, "Quorvane");
    EXPECT_EQ(std::tie(options.width, options.height, options.min_width, options.min_height), std::tuple(1200, 820, 800, 560));
    EXPECT_EQ(options.url, m_shell.app_page_url() + "index.html");
    EXPECT_EQ(options.init_script, "/* bridge */");
    EXPECT_TRUE(options.resizable && options.visible && options.decorated && options.centred);

    EXPECT_EQ(m_state->dashboard_url.get(), m_shell.app_page_url() + "index.html");
    EXPECT_TRUE(m_state->dashboard_url_locked.get());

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
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0], "setup(): spawn_launcher_and_wait start (provider_configured=true)");
    EXPECT_EQ(logged[1], "setup(): spawn_launcher_and_wait Ok — gateway READY port=28789");
}

TEST_F(StartupTest, LauncherFailureIsReportedAndStartUpGoesOn)
{
    m_configured = true;
    m_launcher_error = "gateway did not answer within 30s";
    auto lines = run_setup();
    EXPECT_EQ(lines[5], "[quorvane] gateway NOT ready: gateway did not answer within 30s");
    EXPECT_EQ(log_messages(m_home.path())[1], "setup(): spawn_launcher_and_wait Err — gateway did not answer within 30s");
    EXPECT_TRUE(m_shell.window("main"));
    EXPECT_EQ(lines.back(), "[quorvane] pairing server and heartbeat: not built yet");
}

TEST_F(StartupTest, FirstRunWriteOrProviderBootstrapFailureEndsStartUp)
{
    m_first_run_fails = true;
    Result<void> outcome;
    run_setup(&outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "cannot write chat.json: read-only file system");
    EXPECT_EQ(m_calls.back(), "first_run_bootstrap");

    m_first_run_fails = false;
    m_bootstrap_fails = true;
    run_setup(&outcome);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "chat.json is not writable");
    EXPECT_EQ(m_calls.back(), "ensure_provider_config_free");
    EXPECT_FALSE(m_shell.window("main"));
}

TEST_F(StartupTest, ProviderKeyRestoreErrorIsReported)
{
    m_keys_error = "vault is locked";
    auto lines = run_setup();
    EXPECT_EQ(lines[4], "[quorvane] provider-keys restore error: vault is locked");
    EXPECT_EQ(lines[5], "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes");
}

TEST_F(StartupTest, GatewayConfigurationCheckNeverChangesTheFile)
{
    struct Case {
        std::string content;
        std::vector<std::string> lines; // after "[quorvane] "
    };
    const std::string path = chat_json().string();
    const Case cases[] = {
        { "{\"a\":1}", { path + ": ok" } },
        { "  \n\t", { "WARNING: " + path + " exists but is empty; gateway will use defaults", path + ": ok" } },
        { "{", { "WARNING: " + path + " is not valid JSON: ", path + ": ok" } },
        { "\xff\xfe", { path + " read error: the file is not valid UTF-8 text" } },
    };
    fs::create_directories(chat_json().parent_path());
    for (const auto& c : cases) {
        std::ofstream(chat_json(), std::ios::binary | std::ios::trunc) << c.content;
        if (auto window = m_shell.window("main"))
            (void)window->close();
        auto lines = run_setup();
        auto at = std::find(lines.begin(), lines.end(),
                            "[quorvane] VORA provider bootstrap: configured=false, endpoint=https://cloud.test/v1, key_source=LoginRequired");
        ASSERT_NE(at, lines.end());
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_NE(++at, lines.end());
            // The parser's message stands between the prefix and " — gateway may fail".
            if (c.lines[i].ends_with(": ")) {
                EXPECT_TRUE(at->starts_with("[quorvane] " + c.lines[i]) && at->ends_with(" — gateway may fail")) << *at;
            } else {
                EXPECT_EQ(*at, "[quorvane] " + c.lines[i]);
            }
        }
        std::ifstream in(chat_json(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
}

TEST_F(StartupTest, NoDataDirectoryDisablesModulesButNotTheServices)
{
    env::unset("HOME");
    auto lines = run_setup();
    env::set("HOME", m_home.path().string());
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    auto modules_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("[quorvane] cannot resolve app_data_dir: ") && l.ends_with(" — modules disabled");
    });
    EXPECT_NE(modules_line, lines.end());
    EXPECT_FALSE(has("[quorvane] module registry: not built yet"));
    EXPECT_TRUE(has("[quorvane] agent scheduler: not built yet"));
}

TEST(Setup, PairingBindAddress)
{
    struct Case {
        std::string text;
        std::optional<PairingBind> bind;
    };
    const Case cases[] = {
        { "127.0.0.1:39000", PairingBind { "127.0.0.1", 39000, false } },
        { "[::1]:39001", PairingBind { "::1", 39001, true } },
        { "localhost:39000", std::nullopt },
        { "127.0.0.1", std::nullopt },
        { "127.0.0.1:70000", std::nullopt },
        { "::1:39000", std::nullopt },
    };
    for (const auto& c : cases) {
        auto parsed = parse_socket_address(c.text);
        ASSERT_EQ(parsed.has_value(), c.bind.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(std::tie(parsed->address, parsed->port, parsed->ipv6), std::tie(c.bind->address, c.bind->port, c.bind->ipv6));
        }
    }
}

TEST_F(StartupTest, UnbuiltSubsystemsSayNotBuiltYetAndStartUpCompletes)
{
    m_services = unbuilt_services();
    auto lines = run_setup();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] VORA provider bootstrap: not built yet"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] module registry: not built yet"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[quorvane] agent scheduler: not built yet"), lines.end());
    EXPECT_TRUE(m_shell.window("main"));
}

TEST(MainWindow, DashboardUrls)
{
    for (auto url : { "qv://localhost/index.html", "http://localhost:1420/", "https://localhost", "http://qv.localhost/x",
                      "https://qv.localhost" })
        EXPECT_TRUE(is_dashboard_url(url)) << url;
    for (auto url : { "http://127.0.0.1:28789/chat", "about:blank", "QV://localhost/", "file:///tmp/x", "" })
        EXPECT_FALSE(is_dashboard_url(url)) << url;
}

TEST(MainWindow, PageLoadsRecordTheFirstOwnPageOnly)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    for (auto url : { "about:blank", "qv://localhost/index.html", "http://127.0.0.1:28789/", "qv://localhost/other" })
        main_window_on_page_load(*state, url);
    EXPECT_EQ(state->dashboard_url.get(), "qv://localhost/index.html");
    EXPECT_TRUE(state->dashboard_url_locked.get());
    const std::vector<std::string> logged {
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
    std::ofstream(home / "icons" / "icon.ico", std::ios::binary).write(reinterpret_cast<const char*>(ico), sizeof ico);
    shell::HeadlessShell shell;
    AppState state;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(create_main_window(shell, state, std::string()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A second window with the same label fails and is reported.
    ::testing::internal::CaptureStderr();
    auto again = create_main_window(shell, state, std::string());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_EQ(err, "[quorvane] main window creation failed: " + again.error().message + "\n");
    EXPECT_EQ(log_messages(home.path()).back(), "setup(): create_main_window FAILED: " + again.error().message);
    env::unset(RESOURCES_DIR_ENV);
    shell.drain();
}

TEST(ExitHandler, StopsInOrderOnceAndPrintsOnEveryEvent)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    std::vector<std::string> stops;
    Services services = unbuilt_services();
    auto real_kill = services.kill_launcher;
    services.kill_launcher = [&](std::unique_ptr<proc::Child> child) {
        stops.push_back("launcher");
        real_kill(std::move(child));
    };

    auto child = proc::spawn(proc::SpawnOptions { .program = "sleep", .args = { "30" } });
    ASSERT_TRUE(child) << child.error().message;
    pid_t pid = (*child)->pid();
    state->launcher_child.set(std::move(*child));

    ::testing::internal::CaptureStderr();
    exit_handler(*state, services, shell::RunEvent::ExitRequested);
    exit_handler(*state, services, shell::RunEvent::Exit);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[quorvane] exit — killing launcher child\n[quorvane] exit — killing launcher child\n");
    EXPECT_EQ(stops, (std::vector<std::string> { "launcher" }));
    EXPECT_NE(::kill(pid, 0), 0) << "the launcher child still runs";
    EXPECT_EQ(*state->launcher_child.lock(), nullptr);
}

TEST(ExitHandler, WaitingForLoginHasNoLauncherToStop)
{
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    std::vector<std::string> stops;
    Services services = unbuilt_services();
    services.kill_launcher = [&](std::unique_ptr<proc::Child>) { stops.push_back("launcher"); };
    ::testing::internal::CaptureStderr();
    exit_handler(*state, services, shell::RunEvent::Exit);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stops, std::vector<std::string>());
}

TEST(Run, WorkspaceClientValuesFromTheEnvironment)
{
    struct Case {
        std::map<std::string, std::optional<std::string>> vars;
        std::string jwt;
        std::string base_url;
    };
    const Case cases[] = {
        { { { "VORA_BASE", "   " }, { "VORA_URL", "https://a.test/v1 " } }, "", "https://a.test/v1 " },
        { { { "VORA_API_KEY", " tok " }, { "BRENMOOR_VORA_URL", "https://b.test" } }, " tok ", "https://b.test" },
        { { { "VORA_BASE", "https://c.test" }, { "VORA_URL", "https://a.test" } }, "", "https://c.test" },
        { { { "VORA_BASE", "\xff" }, { "VORA_API_KEY", "\xfe" } }, "", default_base_url() },
        { {}, "", default_base_url() },
    };
    for (const auto& c : cases) {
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

TEST(Run, ProgramManagesTheStateAndRoutesCommands)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    ::testing::internal::CaptureStderr();
    auto program = std::make_unique<Program>(shell, std::make_shared<credential_store::MemoryStore>(), unbuilt_services());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Catches an arm added twice by two subsystems, for a misspelt name, or with the wrong mode.
    EXPECT_EQ(program->registry().problems(), std::vector<std::string>());

    auto answer = shell.invoke("main", shell.app_page_url(), "voice_diagnostics", Json::object()).get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->size(), 10u);

    ::testing::internal::CaptureStderr();
    shell.request_exit(0);
    shell.wait_for_exit(std::chrono::seconds(5));
    shell.drain();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[quorvane] exit — killing launcher child"), std::string::npos) << err;
    program->stop_commands();
    auto late = shell.invoke("main", shell.app_page_url(), "voice_diagnostics", Json::object()).get();
    EXPECT_FALSE(late.has_value());
    shell.set_command_handler({});
}

// The commands whose subsystems answer without a platform service or client.
TEST(Run, VoiceAndWorkspaceCommands)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    ::testing::internal::CaptureStderr();
    Program program(shell, std::make_shared<credential_store::MemoryStore>(), unbuilt_services());
    (void)::testing::internal::GetCapturedStderr();
    auto call = [&](const std::string& command, Json args = Json::object()) {
        return shell.invoke("main", shell.app_page_url(), command, std::move(args)).get();
    };
    auto error_text = [](const shell::CommandOutcome& outcome) {
        return outcome || !outcome.error().is_string() ? std::string("<not an error text>") : outcome.error().get<std::string>();
    };
    auto diagnostics = call("voice_diagnostics");
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(dump_compact(OrderedJson(*diagnostics)),
              R"({"windows_build":"","windows_build_number":0,"qv_voice_stack_installed":false,"qv_voice_stack_build":"",)"
              R"("sapi_present":false,"speech_fod_status":[],"kb5067036_installed":null,"voice_clarity_enabled":null,)"
              R"("default_mic_name":"","recommendations":[]})");

    const std::string capture_text =
        "Native Windows voice capture is only available on Windows. Install the Voice module from the Modules "
        "catalog for cross-platform whisper.cpp STT instead.";
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    const Case cases[] = {
        { "voice_open_sound_settings", "{}", "Sound settings are only available on Windows" },
        { "voice_open_windows_update", "{}", "Windows Update is only available on Windows" },
        { "qv_voice_native_capture", "{}", capture_text },
        { "qv_voice_native_capture", R"({"timeoutMs":null})", capture_text },
        { "qv_voice_native_capture", R"({"timeoutMs":5000})", capture_text },
        { "qv_voice_native_capture", R"({"timeoutMs":"5000"})",
          "invalid args `timeoutMs` for command `qv_voice_native_capture`: invalid type: string \"5000\", expected u64" },
        { "qv_voice_native_capture", R"({"timeoutMs":-5})",
          "invalid args `timeoutMs` for command `qv_voice_native_capture`: invalid value: integer `-5`, expected u64" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(call(c.command, *parse_json(c.args))), c.expected) << c.command << " " << c.args;

    // No sync loop has started: the status of a client before its start, and a token refresh
    // that only acts.
    auto ok_text = [](const shell::CommandOutcome& outcome) {
        return outcome ? dump_compact(OrderedJson(*outcome)) : "<failed: " + outcome.error().dump() + ">";
    };
    EXPECT_EQ(ok_text(call("qv_workspace_status")), R"({"running":false,"last_event_id":0,"tasks_processed":0})");
    EXPECT_EQ(ok_text(call("qv_workspace_refresh_jwt")), "null");

    // The file browser offers exactly the local tools' roots, in their order.
    const std::string h = home.path().string();
    Json roots = Json::array();
    for (auto suffix : { "\\Documents", "/Documents", "\\Desktop", "/Desktop", "\\Downloads", "/Downloads",
                         "/.local/share/quorvane/workspace" })
        roots.push_back(h + suffix);
    EXPECT_EQ(ok_text(call("qv_ui_list_allowed_roots", *parse_json(R"({"ignored":1})"))), roots.dump());
    shell.set_command_handler({});
}

TEST(Run, ContextOnALargeStack)
{
    size_t seen = 0;
    create_on_large_stack([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
    });
    EXPECT_GE(seen, size_t(8) * 1024 * 1024);
    EXPECT_EXIT(create_on_large_stack([] { throw std::runtime_error("bad context"); }), ::testing::ExitedWithCode(101),
                "creation of the generated application context panicked");
}

} // namespace
} // namespace qv::application
