// Start-up order and lines, the main window's dashboard capture, the exit handler and the
// values run() reads from the environment: the program's own features on a shell without a
// window, in a temporary HOME, with the cloud on a closed loopback port.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "application/exit_handler.h"
#include "application/run.h"
#include "application/setup.h"
#include "application/wiring.h"
#include "core/env.h"
#include "core/process.h"
#include "core/resources.h"
#include "credential_store/memory_store.h"
#include "core/atomic_file.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/gateway_lifecycle.h"
#include "gateway_lifecycle/settings.h"
#include "main_window/main_window.h"
#include "secrets/vault.h"
#include "shell_config/shell_config.h"
#include "shell/headless_shell.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/children.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "support/text.h"
#include "web_assets/assets.h"

namespace qv::application {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv::testing::FakeCloud;
using qv::testing::lines_of;
using qv::testing::Reply;

// The log file's messages, without their time stamps (and without the launcher's output, which
// goes there as it comes).
std::vector<std::string> log_messages(const fs::path& home)
{
    // An absent log file gives an empty list, since the read loop then never runs.
    std::vector<std::string> messages;
    std::ifstream in(home / ".quorvane" / "quorvane.log");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.starts_with("[launcher."))
            continue;
        // The first "] " ends the time stamp, so "[stamp] setup(): x" is kept as "setup(): x".
        auto close = line.find("] ");
        // A line without a stamp is reported as a failure but still kept whole, so the caller's
        // comparison shows it.
        EXPECT_TRUE(line.starts_with("[") && close != std::string::npos) << line;
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

// One expected line: the whole text, or its beginning.
struct Line {
    std::string text;
    bool prefix = false;
    // A prefix is for lines whose end varies from run to run, such as a port number.
    bool matches(const std::string& line) const { return prefix ? line.starts_with(text) : line == text; }
};
Line exact(std::string text) { return { std::move(text), false }; }
Line starts(std::string text) { return { std::move(text), true }; }

// The expected lines appear in this order; the background services' own lines may come between.
::testing::AssertionResult in_order(const std::vector<std::string>& lines, const std::vector<Line>& expected)
{
    // The position only moves forward, so one pass over the lines settles presence and order
    // together.
    size_t at = 0;
    for (const auto& want : expected) {
        while (at < lines.size() && !want.matches(lines[at]))
            ++at;
        // A line that came too early has been passed by now, so it cannot be told from an absent
        // one; hence the wording of the message and the full list of lines.
        if (at == lines.size()) {
            std::string all;
            for (const auto& l : lines)
                all += "\n  " + l;
            return ::testing::AssertionFailure() << "missing, or out of order: " << want.text << "\nlines:" << all;
        }
        // Steps past the matched line, so one line expected twice has to be printed twice, as the
        // exit tests need.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// For lines whose place is not fixed, such as those a service thread prints. The whole line has to
// be equal.
bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A loopback port with nothing behind it.
uint16_t closed_port() { return qv::testing::free_loopback_port(); }

// An executable script in `dir` that stands in for the launcher.
fs::path launcher_script(const fs::path& dir, const std::string& body)
{
    auto path = dir / "stand-in-launcher";
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is started.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // Gives the owner the execute permission, which a newly written file does not have.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Cleared before and after each test of the fixture: a key set outside would change the start-up
// path, and one set by a test would reach the next.
const std::vector<std::string> CLOUD_VARIABLES = { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "VORA_API_URL",
                                                   "QV_USER_TIER" };

// The program is made on first use and not in the constructor, so a test can set variables,
// gateway settings and files first. The destructor ends it through the shell's exit, as closing
// the window does.
class StartupTest : public ::testing::Test {
protected:
    StartupTest()
    {
        env::unset("XDG_DATA_HOME");
        // The folder is named but not created, so start-up finds neither a bundled plugin nor an
        // icon unless a test puts them there.
        env::set(RESOURCES_DIR_ENV, (m_home / "res").string());
        // Loopback only: the heartbeat then announces the relay without asking for an address.
        env::set("QV_PAIRING_BIND", "127.0.0.1:0");
        for (const auto& name : CLOUD_VARIABLES)
            env::unset(name);
        // Has to follow the loop above, which clears VORA_BASE as well. With nothing listening on
        // the port, cloud requests fail at once and stay on this machine.
        env::set("VORA_BASE", fmt::format("http://127.0.0.1:{}", closed_port()));
    }
    ~StartupTest() override
    {
        // A test that never asked for the program has nothing to stop. After end_program() the
        // exit is simply requested once more.
        if (m_program) {
            m_shell.request_exit(0);
            m_shell.wait_for_exit(10s);
            m_shell.drain();
            m_program->stop_commands();
        }
        // The shell outlives the program, so the handler is taken out before the program is
        // destroyed; no later command can then lead into it.
        m_shell.set_command_handler({});
        m_program.reset();
        // The settings belong to the process and not to the program, so they would otherwise carry
        // over into the next test.
        gateway_lifecycle::set_settings({});
        env::unset(RESOURCES_DIR_ENV);
        env::unset("QV_PAIRING_BIND");
        for (const auto& name : CLOUD_VARIABLES)
            env::unset(name);
    }

    // With XDG_DATA_HOME unset the data folder lies under the home folder, in a folder named by
    // the shell's identifier.
    fs::path data_dir() const { return m_home / ".local" / "share" / std::string(m_shell.identifier()); }
    fs::path resources() const { return m_home / "res"; }
    fs::path chat_json() const { return m_home / ".quorvane" / "chat.json"; }
    // The launcher the program's gateway feature keeps.
    gateway_lifecycle::LauncherSlot& launcher() { return program().feature<gateway_lifecycle::GatewayFeature>().launcher().slot(); }

    Program& program()
    {
        // Construction has its own capture, which keeps its output out of the lines a test checks.
        // GoogleTest allows one stderr capture at a time, so this must not run for the first time
        // inside another.
        if (!m_program) {
            ::testing::internal::CaptureStderr();
            m_program = std::make_unique<Program>(m_shell, m_store);
            (void)::testing::internal::GetCapturedStderr();
        }
        return *m_program;
    }

    // Runs setup as the program does, on the shell's GUI thread, and returns its standard error
    // lines (with those the services' threads printed meanwhile).
    std::vector<std::string> run_setup(Result<void>* outcome = nullptr)
    {
        // Fetched before the capture below starts, because making the program captures stderr
        // itself.
        auto& p = program();
        ::testing::internal::CaptureStderr();
        // Page loads queue behind it.
        Result<void> done;
        // Blocks until setup has returned, so both the result and the captured text are complete
        // when they are read.
        m_shell.run_on_main_thread_blocking([&] { done = p.setup(); });
        // Taken before drain(), so what the queued page loads print is not among the returned
        // lines.
        auto err = ::testing::internal::GetCapturedStderr();
        m_shell.drain();
        // Without an outcome pointer setup has to succeed; a test that expects a failure passes
        // one and checks the result itself.
        if (outcome)
            *outcome = done;
        else
            EXPECT_TRUE(done.has_value()) << done.error().message;
        return lines_of(err);
    }

    // Ends the program as closing its window does; the lines of the exit.
    std::vector<std::string> end_program()
    {
        ::testing::internal::CaptureStderr();
        // The program object stays in place after the exit, so a test can still ask launcher()
        // what became of the child.
        m_shell.request_exit(0);
        m_shell.wait_for_exit(30s);
        m_shell.drain();
        return lines_of(::testing::internal::GetCapturedStderr());
    }

    // Members are destroyed in reverse order: the program goes before the store and the shell it
    // was given, and the temporary home goes last.
    qv::testing::TempHome m_home;
    shell::HeadlessShell m_shell;
    // Keeps credentials in memory, so no test touches the desktop's own credential store.
    std::shared_ptr<credential_store::MemoryStore> m_store = std::make_shared<credential_store::MemoryStore>();
    std::unique_ptr<Program> m_program;
};

TEST_F(StartupTest, NoKeyAnywhereDefersTheLauncherAndStartsEverythingElse)
{
    auto lines = run_setup();
    const std::string res = resources().string();
    const std::string chat = chat_json().string();
    EXPECT_TRUE(in_order(lines, {
        exact("[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install=" + res + ")"),
        exact("[quorvane] setup: resources = " + res),
        exact("[quorvane] vora plugin: source missing in bundle (skipping)"),
        exact("[quorvane] user config: no migration needed (" + chat + ")"),
        exact("[quorvane] wrote minimal config to " + chat + " (first-run bootstrap)"),
        starts("[quorvane] VORA provider bootstrap: configured=false, endpoint="),
        exact("[quorvane] agents.defaults.model: seeded with free default"),
        exact("[quorvane] " + chat + ": ok"),
        exact("[quorvane] provider-keys: no BYO keys in vault"),
        exact("[quorvane] LoginRequired — deferring launcher spawn until vora_login completes"),
        exact("[quorvane] Lesson 834: no Resources-dir icon resolved — window keeps the shell's default icon"),
        exact("[quorvane] modules: discovered 0 from " + (data_dir() / "modules").string()),
        exact("[quorvane] modules: after bundled discovery, 0 total"),
        exact("[quorvane] workspace sync loop started"),
        exact("[quorvane] agent scheduler started (tick=60s, lookahead=10min)"),
        starts("[quorvane] pairing HTTP server listening on 127.0.0.1:"),
    }));
    // The endpoint in the middle of this line holds a port that changes from run to run, so its
    // beginning is checked above and its end here.
    auto bootstrap = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[quorvane] VORA provider bootstrap:"); });
    ASSERT_NE(bootstrap, lines.end());
    EXPECT_TRUE(bootstrap->ends_with(", key_source=LoginRequired")) << *bootstrap;
    // in_order ignores lines it was not asked about, so the absence of a launcher start needs a
    // check of its own.
    for (const auto& line : lines)
        EXPECT_FALSE(line.starts_with("[quorvane] spawning sidecar")) << "a launcher was started without a key: " << line;

    auto window = m_shell.window("main");
    ASSERT_TRUE(window);
    // The cast holds because the fixture's shell is a HeadlessShell, whose windows keep the
    // options they were made with.
    const auto& options = static_cast<shell::HeadlessWindow&>(*window).options();
    EXPECT_EQ(options.title, "Quorvane");
    EXPECT_EQ(std::tie(options.width, options.height, options.min_width, options.min_height), std::tuple(1200, 820, 800, 560));
    EXPECT_EQ(options.url, m_shell.app_page_url() + "index.html");
    EXPECT_EQ(options.init_script, web_assets::main_window_script());
    // The version comes first and the bridge script last, so page code run after them finds both.
    EXPECT_TRUE(options.init_script.starts_with(fmt::format("window.__APP_VERSION__ = \"{}\";\n", shell_config::VERSION)));
    EXPECT_TRUE(options.init_script.ends_with(web_assets::host_bridge_script()));
    EXPECT_TRUE(options.resizable && options.visible && options.decorated && options.centred);

    EXPECT_EQ(program().state().dashboard_url.get(), m_shell.app_page_url() + "index.html");
    // Locked already at creation: page loads that come later leave the saved URL alone.
    EXPECT_TRUE(program().state().dashboard_url_locked.get());

    // The log is compared as a whole, unlike the stderr lines: one more message, or two in another
    // order, fails the test.
    const std::vector<std::string> logged {
        "validate_vora_key_at_startup: no VORA key present; skipping",
        "resolve_tier_at_startup: no JWT available (not logged in)",
        "setup(): LoginRequired — deferring launcher spawn until vora_login completes",
        "create_main_window: captured dashboard URL (immediate) = " + m_shell.app_page_url() + "index.html",
        "setup(): main window created (rc13 Lesson 491)",
    };
    EXPECT_EQ(log_messages(m_home.path()), logged);
}

// A key in the environment: the provider counts as configured and start-up starts the
// launcher (a stand-in that runs on) and waits for the gateway (a loopback peer that answers).
TEST_F(StartupTest, ConfiguredProviderStartsTheLauncher)
{
    FakeCloud cloud;
    env::set("VORA_BASE", cloud.base_url());
    // Has to be set before the first call of program() or run_setup(), which replaces the closed
    // port the fixture chose with this fake cloud.
    env::set("VORA_API_KEY", FakeCloud::DEFAULT_TOKEN);
    // Plain HTTP and no built-in routes: this server plays the gateway, and "/" is the one path it
    // is given an answer for.
    FakeCloud gateway(FakeCloud::Options { .tls = false, .defaults = false });
    gateway.on("GET", "/", Reply::json(200, Json::object()));
    gateway_lifecycle::Settings s;
    s.port = static_cast<uint16_t>(std::stoi(gateway.base_url().substr(gateway.base_url().rfind(':') + 1)));
    // exec replaces the shell with sleep, so the pid kept in the slot is that of the process that
    // runs on, and killing it leaves no child behind.
    s.launcher_program = launcher_script(m_home.path(), "exec sleep 60").string();
    // The peer holds its port from before start-up, so a wait for the port to close can only run
    // out; 100 ms keeps that short.
    s.port_close_wait = 100ms;
    gateway_lifecycle::set_settings(s);
    // Written before setup runs, since the restore step reads the vault once on the way; the two
    // entries are the 2 in the line expected below.
    ASSERT_TRUE(program().vault().write({ { "OPENAI_API_KEY", "sk-one", "2026-01-01T00:00:00Z", std::nullopt },
                                          { "ANTHROPIC_API_KEY", "sk-two", "2026-01-01T00:00:00Z", std::nullopt } }));

    auto lines = run_setup();
    EXPECT_TRUE(in_order(lines, {
        starts("[quorvane] VORA provider bootstrap: configured=true, endpoint="),
        exact("[quorvane] provider-keys: restored 2 BYO keys from vault into process env"),
        starts("[quorvane] spawning sidecar: quorvane-launcher --gateway-port "),
        exact("[quorvane] gateway READY on port 28789"),
        starts("[quorvane] Lesson 834: "),
        starts("[quorvane] pairing HTTP server listening on 127.0.0.1:"),
    }));
    // The restored keys are put into this process's own environment, which is how a launcher
    // started later inherits them.
    EXPECT_EQ(env::get("ANTHROPIC_API_KEY"), "sk-two");
    auto logged = log_messages(m_home.path());
    auto start = std::find(logged.begin(), logged.end(), "setup(): spawn_launcher_and_wait start (provider_configured=true)");
    ASSERT_NE(start, logged.end());
    // Searches from the start message onwards, so the Ok message has to come after it.
    EXPECT_NE(std::find(start, logged.end(), "setup(): spawn_launcher_and_wait Ok — gateway READY port=28789"), logged.end());

    // Ending the program kills the launcher it started.
    pid_t pid = launcher().pid().value_or(-1);
    end_program();
    EXPECT_FALSE(launcher().holds());
    // Signal 0 sends nothing and only asks whether the process exists. A child that was killed but
    // not yet waited for would still be found, so this shows that it was reaped too.
    EXPECT_NE(::kill(pid, 0), 0) << "the launcher still runs";
    // The restore put these names into the test process's environment, and the fixture does not
    // clear them.
    env::unset("OPENAI_API_KEY");
    env::unset("ANTHROPIC_API_KEY");
}

TEST_F(StartupTest, LauncherFailureIsReportedAndStartUpGoesOn)
{
    FakeCloud cloud;
    env::set("VORA_BASE", cloud.base_url());
    env::set("VORA_API_KEY", FakeCloud::DEFAULT_TOKEN);
    gateway_lifecycle::Settings s;
    // Nothing answers on this port, so the launcher's own exit has to be what ends the wait for
    // the gateway.
    s.port = closed_port();
    // Code 3 and the text on stderr both have to turn up in the error below.
    s.launcher_program = launcher_script(m_home.path(), "echo 'no gateway bundled' >&2; exit 3").string();
    s.port_close_wait = 100ms;
    gateway_lifecycle::set_settings(s);

    auto lines = run_setup();
    // Joins the exit code, the absent signal and the launcher's last words; the same text is
    // expected on stderr and in the log.
    const std::string why = "gateway launcher exited before the gateway was ready (code=Some(3) signal=None): no gateway bundled";
    EXPECT_TRUE(in_order(lines, {
        exact("[quorvane] gateway NOT ready: " + why),
        starts("[quorvane] Lesson 834: "),
        exact("[quorvane] agent scheduler started (tick=60s, lookahead=10min)"),
        starts("[quorvane] pairing HTTP server listening on 127.0.0.1:"),
    }));
    auto logged = log_messages(m_home.path());
    EXPECT_NE(std::find(logged.begin(), logged.end(), "setup(): spawn_launcher_and_wait Err — " + why), logged.end());
    // The window is made even though the gateway never came up.
    EXPECT_TRUE(m_shell.window("main"));
}

// The first-run write and the provider bootstrap are the only steps whose failure ends
// start-up: nothing after them runs.
TEST_F(StartupTest, FirstRunWriteOrProviderBootstrapFailureEndsStartUp)
{
    struct Case {
        std::string name;
        // Run after the old files are removed and before setup, so each case starts from its own
        // state.
        std::function<void()> prepare;
        std::string last_line; // of the step that ran last
        std::string error;     // part of the error that ends start-up
    };
    // Counts the writes of chat.json alone. The observer below refers to this variable, so it has
    // to be removed before the variable goes.
    int writes = 0;
    const Case cases[] = {
        // No folder can be made for chat.json.
        { "first-run write", [&] { std::ofstream(m_home / ".quorvane") << "not a folder"; },
          "[quorvane] user config: no migration needed (" + chat_json().string() + ")", "exists and is not a folder" },
        // The first-run configuration is written; the provider block after it is not (the disk
        // is full by then).
        { "provider bootstrap",
          [&] {
              env::set("VORA_API_KEY", "stored-token");
              gateway_config::detail::set_write_observer_for_tests([&](const fs::path& path, std::string_view) {
                  // The path is tested first, so writes of other files are not counted. The first
                  // write of chat.json makes the count 1 and arms the failure, so the first-run
                  // file is written and the next write fails.
                  if (path == chat_json() && ++writes == 1)
                      qv::fs::fail_next_write_for_tests();
              });
          },
          "[quorvane] wrote minimal config to " + chat_json().string() + " (first-run bootstrap)", "No space left on device" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // In the second case this removes the plain file that the first one put where the folder
        // belongs.
        fs::remove_all(m_home / ".quorvane", ec);
        c.prepare();
        // No window may remain from an earlier round, or the check below that none was made would
        // say nothing about this one.
        if (auto window = m_shell.window("main"))
            (void)window->close();
        Result<void> outcome;
        auto lines = run_setup(&outcome);
        // Done before the assertions: a failed ASSERT returns from the test, and the observer
        // would be left holding references to its local variables.
        gateway_config::detail::set_write_observer_for_tests({});
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message.find(c.error), std::string::npos) << outcome.error().message;
        EXPECT_FALSE(m_shell.window("main"));
        // The bootstrap line and the key restore come after both failing steps, so neither may be
        // printed in either case.
        for (const auto& line : lines) {
            EXPECT_FALSE(line.starts_with("[quorvane] VORA provider bootstrap:")) << line;
            EXPECT_FALSE(line.starts_with("[quorvane] provider-keys")) << line;
        }
        if (!c.last_line.empty()) {
            EXPECT_TRUE(has_line(lines, c.last_line));
        }
    }
}

TEST_F(StartupTest, ProviderKeyRestoreErrorIsReported)
{
    // A vault that cannot be read (a damaged file) is reported; start-up goes on.
    fs::create_directories(data_dir());
    // Not valid JSON, so the vault is there but cannot be read; this differs from having no vault,
    // which is reported as no keys.
    std::ofstream(data_dir() / "secrets.json") << "{ damaged";
    auto lines = run_setup();
    auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[quorvane] provider-keys"); });
    ASSERT_NE(at, lines.end());
    EXPECT_TRUE(at->starts_with("[quorvane] provider-keys restore error: ")) << *at;
    // at + 1 is read next, so there has to be a line after the error.
    ASSERT_NE(at + 1, lines.end());
    // The very next line is the launcher step, so the restore error is one line and start-up goes
    // on directly.
    EXPECT_EQ(*(at + 1), "[quorvane] LoginRequired — deferring launcher spawn until vora_login completes");
    // The fixture clears the cloud variables only, so this needs an outer environment without
    // OPENAI_API_KEY.
    EXPECT_FALSE(env::get("OPENAI_API_KEY"));
}

TEST_F(StartupTest, GatewayConfigurationCheckNeverChangesTheFile)
{
    struct Case {
        std::string content;
        // An entry that ends in ": " is a prefix, because the parser's own message follows; the
        // others are whole lines.
        std::vector<std::string> lines; // after "[quorvane] "
    };
    const std::string path = chat_json().string();
    // An empty file and invalid JSON give a warning and still end with ok. Bytes that are not
    // UTF-8 give the read error alone.
    const Case cases[] = {
        { "{\"a\":1}", { path + ": ok" } },
        { "  \n\t", { "WARNING: " + path + " exists but is empty; gateway will use defaults", path + ": ok" } },
        { "{", { "WARNING: " + path + " is not valid JSON: ", path + ": ok" } },
        { "\xff\xfe", { path + " read error: the file is not valid UTF-8 text" } },
    };
    fs::create_directories(chat_json().parent_path());
    for (const auto& c : cases) {
        // Binary mode keeps the bytes as given, and the temporary stream is closed before the
        // check reads the file.
        std::ofstream(chat_json(), std::ios::binary | std::ios::trunc) << c.content;
        ::testing::internal::CaptureStderr();
        gateway_config::check_gateway_config();
        auto lines = lines_of(::testing::internal::GetCapturedStderr());
        // An exact count, so an extra line fails; it has to stop the test because the loop below
        // indexes lines by c.lines.
        ASSERT_EQ(lines.size(), c.lines.size()) << c.content;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            // The parser's message stands between the prefix and " — gateway may fail".
            if (c.lines[i].ends_with(": ")) {
                EXPECT_TRUE(lines[i].starts_with("[quorvane] " + c.lines[i]) && lines[i].ends_with(" — gateway may fail")) << lines[i];
            } else {
                EXPECT_EQ(lines[i], "[quorvane] " + c.lines[i]);
            }
        }
        // Read back as raw bytes, so even a changed line end or an added final newline would show.
        std::ifstream in(chat_json(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
    // A missing file is fine as well.
    fs::remove(chat_json());
    ::testing::internal::CaptureStderr();
    gateway_config::check_gateway_config();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quorvane] " + path + ": ok\n");
}

// Without HOME (and XDG_DATA_HOME) there is no data folder: modules are disabled, the cursor
// does not persist, and the scheduler and the pairing server still start. The gateway's files
// then lie under the working folder.
TEST_F(StartupTest, NoDataDirectoryDisablesModulesButNotTheServices)
{
    auto cwd = fs::current_path();
    // Without HOME the gateway's files go under the working folder, so that is moved into the
    // temporary home to keep them out of wherever the tests were started.
    fs::current_path(m_home.path());
    env::unset("HOME");
    auto lines = run_setup();
    // HOME and the working folder are put back before the first assertion, since a failed ASSERT
    // would leave the test with both still changed.
    env::set("HOME", m_home.path().string());
    fs::current_path(cwd);
    auto modules_line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        // Both ends are needed: the workspace line also begins with "cannot resolve app_data_dir",
        // but goes on with a dash instead of a colon and a reason.
        return l.starts_with("[quorvane] cannot resolve app_data_dir: ") && l.ends_with(" — modules disabled");
    });
    ASSERT_NE(modules_line, lines.end());
    // Starts at the modules line, so the services have to be reported after it.
    EXPECT_TRUE(in_order(std::vector<std::string>(modules_line, lines.end()), {
        exact("[quorvane] cannot resolve app_data_dir — workspace cursor will not persist"),
        exact("[quorvane] workspace sync loop started"),
        exact("[quorvane] agent scheduler started (tick=60s, lookahead=10min)"),
        starts("[quorvane] pairing HTTP server listening on 127.0.0.1:"),
    }));
}

// Start-up's last step: the folder an update replaced goes once the program that replaced it
// has started.
TEST_F(StartupTest, StartUpEndsByRemovingTheFolderAnUpdateReplaced)
{
    const auto installed = m_home / "opt" / "quorvane";
    // The replaced folder lies beside the installed one and has its name with ".previous" added.
    const auto previous = m_home / "opt" / "quorvane.previous";
    fs::create_directories(installed);
    fs::create_directories(previous);
    // Points the updater at this folder instead of the place the test program runs from.
    env::set("QV_UPDATER_INSTALL_DIR", installed.string());
    run_setup();
    env::unset("QV_UPDATER_INSTALL_DIR");
    EXPECT_FALSE(fs::exists(previous));
    // Guards against removing too much: the folder in use has to survive the clean-up.
    EXPECT_TRUE(fs::exists(installed));
}

TEST(MainWindow, DashboardUrls)
{
    // The program's own scheme on localhost counts, and so do http and https on localhost or
    // qv.localhost, with or without a port and a path.
    for (auto url : { "qv://localhost/index.html", "http://localhost:1420/", "https://localhost", "http://qv.localhost/x",
                      "https://qv.localhost" })
        EXPECT_TRUE(main_window::is_dashboard_url(url)) << url;
    for (auto url : { "http://127.0.0.1:28789/chat", "about:blank", "QV://localhost/", "file:///tmp/x", "" })
        EXPECT_FALSE(main_window::is_dashboard_url(url)) << url;
}

TEST(MainWindow, PageLoadsRecordTheFirstOwnPageOnly)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    auto state = std::make_shared<AppState>();
    // about:blank is passed over without a message, the second URL is saved and locks the state,
    // the gateway's page is ignored with a message, and the last one changes nothing although it
    // is a page of the program's own.
    for (auto url : { "about:blank", "qv://localhost/index.html", "http://127.0.0.1:28789/", "qv://localhost/other" })
        main_window::main_window_on_page_load(*state, url);
    EXPECT_EQ(state->dashboard_url.get(), "qv://localhost/index.html");
    EXPECT_TRUE(state->dashboard_url_locked.get());
    const std::vector<std::string> logged {
        "create_main_window: on_page_load: saved dashboard URL = qv://localhost/index.html (locked, future page-loads will not overwrite)",
        "create_main_window: on_page_load: ignoring non-dashboard URL = http://127.0.0.1:28789/",
    };
    // Two messages for four loads: the blank page and the second own page leave no trace in the
    // log.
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
    // Written with its length, because the array contains zero bytes at which a text write would
    // stop.
    std::ofstream(home / "icons" / "icon.ico", std::ios::binary).write(reinterpret_cast<const char*>(ico), sizeof ico);
    shell::HeadlessShell shell;
    AppState state;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(main_window::create_main_window(shell, state, std::string()));
    // Nothing on stderr means an icon was found: with none, start-up prints the "no Resources-dir
    // icon resolved" line.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // A second window with the same label fails and is reported.
    ::testing::internal::CaptureStderr();
    // The first window still exists under this label, and that is what makes the second call fail.
    auto again = main_window::create_main_window(shell, state, std::string());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(again);
    EXPECT_EQ(err, "[quorvane] main window creation failed: " + again.error().message + "\n");
    // The same error goes to the log as its last message, with a different prefix from the one on
    // stderr.
    EXPECT_EQ(log_messages(home.path()).back(), "setup(): create_main_window FAILED: " + again.error().message);
    env::unset(RESOURCES_DIR_ENV);
    // state is destroyed before shell, so the queued page loads are run while it still exists.
    shell.drain();
}

// A feature that records its stop, and can take longer than it may.
class RecordingFeature final : public dispatch::Feature {
public:
    RecordingFeature(std::string name, std::vector<std::string>& stops, std::chrono::milliseconds takes = 0ms)
        : m_name(std::move(name)), m_stops(stops), m_takes(takes) { }
    std::string_view name() const override { return m_name; }
    // Does not wait: it compares the time it is said to take with the deadline, so 10 s against 50
    // ms is false at once. The name is recorded first, so a stop that fails is listed too.
    bool stop(std::chrono::milliseconds deadline) override
    {
        m_stops.push_back(m_name);
        return m_takes <= deadline;
    }

private:
    std::string m_name;
    // One vector is shared by several features, which is what makes the order between them
    // visible. It has to outlive them.
    std::vector<std::string>& m_stops;
    std::chrono::milliseconds m_takes;
};

TEST(ExitHandler, StopsInOrderOnEveryExitEventAndNamesTheOneThatDoesNotStop)
{
    qv::testing::TempHome home;
    std::vector<std::string> stops;
    // Only the middle one exceeds the deadline, so the test also shows that the feature after it
    // is still stopped.
    RecordingFeature first("first", stops), slow("slow", stops, 10s), last("last", stops);
    const std::vector<dispatch::Feature*> order { &first, &slow, &last };
    ::testing::internal::CaptureStderr();
    // Each of the two events goes through the whole list again, so a feature has to accept being
    // stopped twice.
    exit_handler(order, shell::RunEvent::ExitRequested, 50ms);
    exit_handler(order, shell::RunEvent::Exit, 50ms);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[quorvane] exit — killing launcher child\n[quorvane] slow: did not stop within 50 ms\n"
              "[quorvane] exit — killing launcher child\n[quorvane] slow: did not stop within 50 ms\n");
    EXPECT_EQ(stops, (std::vector<std::string> { "first", "slow", "last", "first", "slow", "last" }));
}

// The program's exit order is its feature list's: the features with a place, each place held
// by one, by place. The launcher goes first, then the heartbeat and pairing server, then the
// scheduler.
TEST(ExitHandler, TheProgramStopsItsFeaturesInExitOrder)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    ::testing::internal::CaptureStderr();
    // Setup is not run; the feature list and its exit places are complete once the program is
    // constructed.
    Program program(shell, std::make_shared<credential_store::MemoryStore>());
    (void)::testing::internal::GetCapturedStderr();
    using Placed = std::pair<int, std::string>;
    std::vector<Placed> placed;
    for (const auto& listed : program.listed())
        if (listed.exit)
            placed.emplace_back(listed.exit->place, listed.feature->name());
    // Sorts by place first, which also brings equal places next to each other for the check that
    // follows.
    std::ranges::sort(placed);
    EXPECT_EQ(std::ranges::adjacent_find(placed, {}, &Placed::first), placed.end()) << "two features share an exit place";
    std::vector<std::string> by_place;
    for (const auto& entry : placed)
        by_place.push_back(entry.second);
    std::vector<std::string> names;
    for (auto* f : program.exit_order())
        names.emplace_back(f->name());
    // Compares the order the program really uses with the one worked out from the places, so a
    // feature left out of either list shows up.
    EXPECT_EQ(names, by_place);
    // The next check takes the first three names, which needs at least that many.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
              (std::vector<std::string> { "gateway launcher", "pairing", "agent scheduler" }));
    shell.set_command_handler({});
}

TEST_F(StartupTest, ExitKillsTheLauncherOnceAndPrintsOnEveryEvent)
{
    // A real process that would outlast the test, so its end can only come from the exit.
    auto child = proc::spawn(proc::SpawnOptions { .program = "sleep", .args = { "30" } });
    ASSERT_TRUE(child) << child.error().message;
    // Read before the child is moved into the slot, after which this pointer is empty.
    pid_t pid = (*child)->pid();
    // Makes the program without running setup, so the slot holds this child and no launcher of the
    // program's own.
    launcher().put(std::move(*child));
    gateway_lifecycle::Settings s;
    s.port = closed_port();
    gateway_lifecycle::set_settings(s);

    auto lines = end_program();
    // Two exit events arrive and each prints its line, while the slot is already empty at the
    // second one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[quorvane] exit — killing launcher child"), 2) << fmt::format("{}", fmt::join(lines, "\n"));
    for (const auto& line : lines)
        EXPECT_EQ(line.find("did not stop"), std::string::npos) << line;
    EXPECT_NE(::kill(pid, 0), 0) << "the launcher child still runs";
    EXPECT_FALSE(launcher().holds());
}

// Waiting for a login (no launcher was started): nothing is killed, and the heartbeat, the
// pairing server, the scheduler and the note sync all end.
TEST_F(StartupTest, ExitWhileWaitingForALoginStopsEveryService)
{
    run_setup();
    // Each thread names itself once it runs.
    const char* const threads[] = { "qv-agent-sched", "quorvane-pairin", "workspace-sync" };
    auto all_named = [&] {
        auto names = qv::testing::thread_names();
        return std::all_of(std::begin(threads), std::end(threads), [&](const char* name) { return names.contains(name); });
    };
    // Gives the threads up to 400 times 5 ms, about two seconds, to name themselves; it ends as
    // soon as all the names are seen.
    for (int i = 0; i < 400 && !all_named(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(all_named());
    auto lines = end_program();
    // The exit line is expected at both ends: the heartbeat and the pairing server finish during
    // the first exit event, before the second one is announced.
    EXPECT_TRUE(in_order(lines, {
        exact("[quorvane] exit — killing launcher child"),
        exact("[quorvane] heartbeat loop exiting"),
        exact("[quorvane] pairing HTTP server shutting down"),
        exact("[quorvane] exit — killing launcher child"),
    }));
    // Looked for anywhere, because the note sync prints from its own thread and its place among
    // the other lines is not fixed.
    EXPECT_TRUE(has_line(lines, "[workspace-sync] loop exiting"));
    for (const auto& line : lines)
        EXPECT_EQ(line.find("did not stop"), std::string::npos) << line;
    // Read after the exit has finished, so a thread still listed here was not waited for.
    auto left = qv::testing::thread_names();
    for (auto name : threads)
        EXPECT_FALSE(left.contains(name)) << name;
}

TEST(Run, ProgramManagesTheStateAndRoutesCommands)
{
    qv::testing::TempHome home;
    shell::HeadlessShell shell;
    ::testing::internal::CaptureStderr();
    auto program = std::make_unique<Program>(shell, std::make_shared<credential_store::MemoryStore>());
    // Construction alone prints nothing; the start-up lines belong to setup().
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Catches an arm added twice by two subsystems, for a misspelt name, with the wrong mode,
    // or a name of the table that no subsystem serves.
    EXPECT_EQ(program->registry().problems(), std::vector<std::string>());

    auto answer = shell.invoke("main", shell.app_page_url(), "voice_diagnostics", Json::object()).get();
    ASSERT_TRUE(answer.has_value());
    // Ten members, the same ten that VoiceAndWorkspaceCommands spells out.
    EXPECT_EQ(answer->size(), 10u);

    ::testing::internal::CaptureStderr();
    shell.request_exit(0);
    shell.wait_for_exit(std::chrono::seconds(5));
    shell.drain();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[quorvane] exit — killing launcher child"), std::string::npos) << err;
    program->stop_commands();
    // A call made after stop_commands() still gets an answer, an error, so get() returns instead
    // of waiting for ever.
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
    Program program(shell, std::make_shared<credential_store::MemoryStore>());
    (void)::testing::internal::GetCapturedStderr();
    // Waits for the answer, so the calls of this test run one after another.
    auto call = [&](const std::string& command, Json args = Json::object()) {
        return shell.invoke("main", shell.app_page_url(), command, std::move(args)).get();
    };
    auto error_text = [](const shell::CommandOutcome& outcome) {
        // A success, or an error that is not a string, becomes a marker that matches no expected
        // text, so neither can pass unnoticed.
        return outcome || !outcome.error().is_string() ? std::string("<not an error text>") : outcome.error().get<std::string>();
    };
    auto diagnostics = call("voice_diagnostics");
    ASSERT_TRUE(diagnostics.has_value());
    // Compared as text, so the order of the keys and the difference between null, false and an
    // empty string count as well.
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
    // For the capture command an absent, a null and a valid timeout all reach the command and give
    // its text; a string or a negative number is refused while decoding.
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
        // An error is wrapped in a text no command returns, so a failed call shows its reason in
        // the comparison.
        return outcome ? dump_compact(OrderedJson(*outcome)) : "<failed: " + outcome.error().dump() + ">";
    };
    EXPECT_EQ(ok_text(call("qv_workspace_status")), R"({"running":false,"last_event_id":0,"tasks_processed":0})");
    EXPECT_EQ(ok_text(call("qv_workspace_refresh_jwt")), "null");

    // The file browser offers the local tools' roots that are folders, in their order, each
    // folder once: Desktop is missing, Downloads is the Documents folder.
    const std::string h = home.path().string();
    std::filesystem::create_directories(h + "/.local/share/quorvane/workspace");
    std::filesystem::create_directories(h + "/Documents");
    // Downloads leads to the same folder as Documents, so it must not be offered a second time.
    std::filesystem::create_symlink(h + "/Documents", h + "/Downloads");
    Json roots = Json::array({ h + "/.local/share/quorvane/workspace", h + "/Documents" });
    // The command takes no arguments, and an unknown key does not make the call fail.
    EXPECT_EQ(ok_text(call("qv_ui_list_allowed_roots", *parse_json(R"({"ignored":1})"))), roots.dump());
    shell.set_command_handler({});
}

// Every arm decodes its arguments as the table lists them: a bad call gets the argument error,
// a good one gets past the decoding to the command itself (here: signed out, nothing found).
TEST(Run, ArmsDecodeTheirArgumentsAsTheTableListsThem)
{
    qv::testing::TempHome home;
    // Without a key the program is signed out, so commands that need the cloud fail with their own
    // errors, which the good calls below allow for.
    for (const auto& name : CLOUD_VARIABLES)
        env::unset(name);
    env::set("VORA_BASE", fmt::format("http://127.0.0.1:{}", closed_port()));
    env::set(RESOURCES_DIR_ENV, (home / "res").string());
    shell::HeadlessShell shell;
    ::testing::internal::CaptureStderr();
    Program program(shell, std::make_shared<credential_store::MemoryStore>());
    (void)::testing::internal::GetCapturedStderr();
    struct Case {
        std::string command;
        std::string args;
        std::string expected; // empty: any answer but an argument error
    };
    const std::string passes;
    // With two bad arguments the first in the table's order is reported: id before sinceSeq.
    // Unknown keys are ignored, a UUID may be in capitals, and a null is not the same as an absent
    // key: params may be null but not left out.
    const Case cases[] = {
        { "qv_terminal_poll", R"({"id":"t1"})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: command qv_terminal_poll missing required key sinceSeq" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":-1})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: invalid value: integer `-1`, expected u64" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":1.5})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: invalid type: floating point `1.5`, expected u64" },
        { "qv_terminal_poll", R"({"id":5,"sinceSeq":-1})",
          "invalid args `id` for command `qv_terminal_poll`: invalid type: integer `5`, expected a string" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":3,"extra":[1]})", passes },
        { "qv_ui_read_file", R"({"path":"/x","maxBytes":null})", passes },
        { "qv_ui_read_file", R"({"path":"/x","maxBytes":"10"})",
          "invalid args `maxBytes` for command `qv_ui_read_file`: invalid type: string \"10\", expected u64" },
        { "prose_poll", R"({"sessionId":"s","lastSeq":-1})",
          "invalid args `lastSeq` for command `prose_poll`: invalid value: integer `-1`, expected u64" },
        { "prose_run", R"({"fileOrSlug":"a","userInput":null})", passes },
        { "qv_revoke_device", R"({"deviceId":5})",
          "invalid args `deviceId` for command `qv_revoke_device`: invalid type: integer `5`, expected a formatted UUID string" },
        { "qv_revoke_device", R"({"deviceId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", passes },
        { "qv_calendar_update_event", R"({"eventId":12.5,"event":{}})",
          "invalid args `eventId` for command `qv_calendar_update_event`: invalid type: floating point `12.5`, expected i64" },
        { "qv_calendar_update_event", R"({"eventId":12,"event":{"start_at":"a","end_at":"b"}})",
          "invalid args `event` for command `qv_calendar_update_event`: missing field `title`" },
        // A wrong field is met before a missing one.
        { "qv_calendar_create_event", R"({"event":{"start_at":"a","end_at":"b","all_day":"yes"}})",
          "invalid args `event` for command `qv_calendar_create_event`: invalid type: string \"yes\", expected a boolean" },
        { "qv_calendar_create_event", R"({"event":"x"})",
          "invalid args `event` for command `qv_calendar_create_event`: invalid type: string \"x\", expected struct EventIn" },
        { "qv_calendar_create_event", R"({"event":["t","a"]})",
          "invalid args `event` for command `qv_calendar_create_event`: invalid length 2, expected struct EventIn with 16 elements" },
        { "qv_calendar_create_event", R"({"event":{"title":"t","start_at":"a","end_at":"b","agent_params":{"k":1}}})", passes },
        { "qv_calendar_list_events", R"({"start":"a","end":"b","calendarId":null})", passes },
        { "qv_calendar_find_free_slot", R"({"request":{"window_start":"a"}})",
          "invalid args `request` for command `qv_calendar_find_free_slot`: missing field `window_end`" },
        { "qv_stage_attachment", R"({"src_path":"/tmp/a"})",
          "invalid args `args` for command `qv_stage_attachment`: command qv_stage_attachment missing required key args" },
        { "qv_task_add", R"({"args":{"description":"d"}})", "invalid args `args` for command `qv_task_add`: missing field `name`" },
        { "qv_task_add", R"({"args":{"name":"n"}})", passes },
        { "qv_agent_task_update", R"({"args":{"name":"n"}})",
          "invalid args `args` for command `qv_agent_task_update`: missing field `task_id`" },
        { "qv_agent_run_list", R"({"args":{}})", passes },
        { "qv_agent_run_list", R"({"args":{"limit":1.5}})",
          "invalid args `args` for command `qv_agent_run_list`: invalid type: floating point `1.5`, expected i64" },
        { "qv_task_sync", R"({"server":null})", passes },
        { "qv_task_done", R"({"localId":"l"})",
          "invalid args `completed` for command `qv_task_done`: command qv_task_done missing required key completed" },
        { "qv_module_call", R"({"command":"c","params":null})", passes },
        { "qv_module_call", R"({"command":"c"})",
          "invalid args `params` for command `qv_module_call`: command qv_module_call missing required key params" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args);
        auto outcome = shell.invoke("main", shell.app_page_url(), c.command, *parse_json(c.args)).get();
        // A success and an error that is not a string both become an empty text, which passes the
        // check for good calls and fails an expected argument error.
        auto text = outcome || !outcome.error().is_string() ? std::string() : outcome.error().get<std::string>();
        if (c.expected.empty())
            EXPECT_FALSE(text.starts_with("invalid args")) << text;
        else
            EXPECT_EQ(text, c.expected);
    }
    shell.set_command_handler({});
    env::unset(RESOURCES_DIR_ENV);
    env::unset("VORA_BASE");
}

TEST(Run, ContextOnALargeStack)
{
    // Written inside the callable and read after create_on_large_stack has returned, so the call
    // has to wait until the callable is done.
    size_t seen = 0;
    create_on_large_stack([&] {
        pthread_attr_t attr;
        // Asks the running thread for its actual attributes, so the size is the one in force and
        // not the one requested. The attributes are released again below.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
    });
    // 8 MiB, 8388608 bytes, is the least; a larger stack is fine.
    EXPECT_GE(seen, size_t(8) * 1024 * 1024);
    // Earlier tests leave threads of the process's own groups behind; a forked child would find
    // their locks held, so the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception must not come out of the call: the child process has to print the message on
    // stderr and end with status 101.
    EXPECT_EXIT(create_on_large_stack([] { throw std::runtime_error("bad context"); }), ::testing::ExitedWithCode(101),
                "creation of the generated application context panicked");
}

} // namespace
} // namespace qv::application
