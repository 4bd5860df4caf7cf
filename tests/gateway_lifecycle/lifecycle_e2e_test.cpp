// The real quorvane-launcher with the stand-in gateway on the gateway's own port: start,
// output watch, 401 relogin, stop, restarts; the login road and start-up through qv-dispatch
// against the fake cloud. These tests hold the port, so they never run alongside each other.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app_state/app_state.h"
#include "core/atomic_file.h"
#include "credential_store/memory_store.h"
#include "core/crypto.h"
#include "core/env.h"
#include "core/process.h"
#include "gateway_lifecycle/launcher.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "shell/headless_shell.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/dispatch_driver.h"
#include "support/gateway_port.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "test_support.h"

namespace qv::gateway_lifecycle {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Runs five times faster than the wall clock, so the long waits of the restart paths pass
// quickly while a real gateway still gets real time to start.
class FastClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override
    {
        auto real = std::chrono::steady_clock::now();
        return m_start + (real - m_start) * 5;
    }
    uint64_t epoch_ms() override { return system_clock().epoch_ms(); }
    void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d / 5); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Standard error of this process, into a file, for as long as it lives.
class StderrCapture {
public:
    explicit StderrCapture(stdfs::path file) : m_file(std::move(file))
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    std::string text() const
    {
        std::fflush(stderr);
        return fs::read_file(m_file).value_or("");
    }

private:
    stdfs::path m_file;
    int m_saved = -1;
};

std::string sha(std::string_view v) { return crypto::sha256_hex(v); }

nlohmann::json gateway_env()
{
    httplib::Client http("127.0.0.1", GATEWAY_PORT);
    auto r = http.Get("/__env");
    if (!r || r->status != 200)
        return nlohmann::json();
    return nlohmann::json::parse(r->body, nullptr, false);
}

void gateway_print(const std::string& stream, const std::string& line)
{
    httplib::Client http("127.0.0.1", GATEWAY_PORT);
    auto r = http.Get("/__print", httplib::Params { { "stream", stream }, { "line", line } }, httplib::Headers {});
    EXPECT_TRUE(r && r->status == 200) << line;
}

template<typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

class GatewayPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(qv::testing::node_program()) << "node is needed to run the stand-in gateway";
        ASSERT_FALSE(tcp_port_open_now(GATEWAY_PORT)) << "something already listens on the gateway port";
        qv::testing::make_gateway_resources(m_res);
        env::set("QV_RESOURCES_DIR", m_res.string());
        env::unset("VORA_API_KEY");
        Settings s;
        s.silent_relogin = [this](AppState&) -> Result<std::optional<account::VoraLoginInfo>> {
            ++m_relogins;
            return std::optional<account::VoraLoginInfo>(account::VoraLoginInfo { "secret-token", "u@example.com", "pro", "" });
        };
        set_settings(s);
    }
    void TearDown() override
    {
        m_launcher.slot().stop();
        set_settings({});
        env::unset("QV_RESOURCES_DIR");
        env::unset("VORA_API_KEY");
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed()) << "a gateway still answers on the gateway port";
    }
    pid_t launcher_pid() { return launcher_pid(m_launcher); }
    static pid_t launcher_pid(Launcher& launcher) { return launcher.slot().pid().value_or(-1); }

    qv::testing::TempHome m_home;
    qv::testing::TempDir m_tmp { "qv-gwlife" };
    stdfs::path m_res = m_tmp / "res";
    shell::HeadlessShell m_shell;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>();
    std::shared_ptr<credential_store::MemoryStore> m_credentials = std::make_shared<credential_store::MemoryStore>();
    Launcher m_launcher { *m_state, *m_credentials, system_clock() };
    std::atomic<int> m_relogins { 0 };
};

TEST_F(GatewayPort, LauncherOutputIsEchoedLoggedAndWatched)
{
    env::set("VORA_API_KEY", "token-one");
    StderrCapture err(m_tmp / "stderr.txt");
    ASSERT_TRUE(m_launcher.spawn_and_wait());
    ASSERT_GT(launcher_pid(), 0);
    auto report = gateway_env();
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["env"].value("VORA_API_KEY", ""), sha("token-one"));
    EXPECT_EQ(report["env"].value("DIDIDEZA_CONFIG_PATH", ""), sha((m_home / ".quorvane/chat.json").string()));
    auto argv = report["argv"].dump();
    EXPECT_NE(argv.find(R"("--port","28789")"), std::string::npos) << argv;

    gateway_print("stdout", "plain stdout line");
    gateway_print("stderr", "[QV-401] {\"reason\":\"expired\"}");
    const std::string fetch = "[model-fetch] response provider=vora status=401 url=/v1/models";
    gateway_print("stdout", fetch);
    gateway_print("stdout", fetch);
    ASSERT_TRUE(eventually([&] { return err.text().find("silent_relogin succeeded for u@example.com (tier=pro)") != std::string::npos; }));
    auto echoes = [&] {
        auto t = err.text();
        size_t n = 0;
        for (auto at = t.find("[launcher.stdout] " + fetch + "\n"); at != std::string::npos; at = t.find("[launcher.stdout] " + fetch + "\n", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return echoes() == 2; })) << echoes();
    // Two 401 lines within 30 s: one relogin.
    EXPECT_EQ(m_relogins.load(), 1);

    auto text = err.text();
    EXPECT_NE(text.find("[quorvane] spawning sidecar: quorvane-launcher --gateway-port 28789\n"), std::string::npos);
    EXPECT_NE(text.find("[launcher.stderr] [quorvane-launcher] "), std::string::npos);
    EXPECT_NE(text.find("[launcher.stdout] plain stdout line\n"), std::string::npos);
    EXPECT_NE(text.find("[quorvane][launcher] QV-401 marker received from VORA plugin (payload: {\"reason\":\"expired\"}); NOT triggering "
                        "silent_relogin (Lesson 1146) — user must re-login manually\n"),
              std::string::npos);
    EXPECT_NE(text.find("[quorvane][launcher] VORA 401 detected on stdout; firing silent_relogin (line: " + fetch + ")\n"), std::string::npos);
    EXPECT_EQ(text.find("secret-token"), std::string::npos);

    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "[launcher.stdout] plain stdout line"));
    EXPECT_TRUE(qv::testing::has_line(lines, "[launcher.stderr] [QV-401] {\"reason\":\"expired\"}"));
    EXPECT_TRUE(qv::testing::has_line(lines, "VORA 401 detector: silent_relogin succeeded for u@example.com (tier=pro)"));
    EXPECT_TRUE(qv::testing::has_line(lines, "wait_for_gateway_ready: HTTP ready iter="));

    // A stop ends launcher and gateway: the port is closed as soon as it returns.
    auto pid = launcher_pid();
    EXPECT_TRUE(m_launcher.slot().stop());
    EXPECT_FALSE(tcp_port_open_now(GATEWAY_PORT));
    EXPECT_EQ(launcher_pid(), -1);
    EXPECT_NE(::kill(pid, 0), 0);
    ASSERT_TRUE(eventually([&] { return err.text().find("[launcher.terminated] code=None signal=Some(9)\n") != std::string::npos; }));
    EXPECT_FALSE(m_launcher.slot().stop());
}

TEST_F(GatewayPort, RefreshServesTheNewTokenNeverTheOldGateway)
{
    env::set("VORA_API_KEY", "old-token");
    ASSERT_TRUE(m_launcher.spawn_and_wait());
    auto old_pid = launcher_pid();
    env::set("VORA_API_KEY", "new-token");
    // Right after the refresh answers, the gateway that serves must be the new one.
    ASSERT_TRUE(m_launcher.qv_refresh_gateway());
    EXPECT_EQ(gateway_env()["env"].value("VORA_API_KEY", ""), sha("new-token"));
    EXPECT_NE(launcher_pid(), old_pid);
    EXPECT_NE(::kill(old_pid, 0), 0);

    // Without a token the refresh still restarts; the gateway runs without one.
    env::unset("VORA_API_KEY");
    ASSERT_TRUE(m_launcher.qv_refresh_gateway());
    EXPECT_FALSE(gateway_env()["env"].contains("VORA_API_KEY"));
}

TEST_F(GatewayPort, StartAfterLogin)
{
    FastClock fast;
    Launcher launcher { *m_state, *m_credentials, fast };

    // No token anywhere: refused after the wait, nothing started.
    auto refused = launcher.start_gateway_after_login();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "start_gateway_after_login called before VORA_API_KEY was set; frontend must call vora_login first.");
    EXPECT_EQ(launcher_pid(launcher), -1);

    // The token only in chat.json: published after the wait, then the gateway starts with it.
    stdfs::create_directories(m_home / ".quorvane");
    ASSERT_TRUE(fs::write_file_atomic(m_home / ".quorvane/chat.json", R"({"models":{"providers":{"vora":{"apiKey":"file-token"}}}})"));
    ASSERT_TRUE(launcher.start_gateway_after_login());
    EXPECT_EQ(env::get("VORA_API_KEY"), "file-token");
    EXPECT_EQ(gateway_env()["env"].value("VORA_API_KEY", ""), sha("file-token"));

    // Serving: left alone.
    auto pid = launcher_pid(launcher);
    ASSERT_TRUE(launcher.start_gateway_after_login());
    EXPECT_EQ(launcher_pid(launcher), pid);
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(),
                                      "start_gateway_after_login: idempotent no-op — gateway already serving on port 28789"));

    // A token that arrives during the wait lets it go on.
    launcher.slot().stop();
    env::unset("VORA_API_KEY");
    std::thread late([] {
        std::this_thread::sleep_for(300ms);
        env::set("VORA_API_KEY", "late-token");
    });
    auto started = launcher.start_gateway_after_login();
    late.join();
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(gateway_env()["env"].value("VORA_API_KEY", ""), sha("late-token"));

    // A launcher that cannot be spawned: the old one is stopped and the slot stays empty.
    auto s = settings();
    s.launcher_program = (m_tmp / "missing/quorvane-launcher").string();
    set_settings(s);
    auto failed = launcher.qv_refresh_gateway();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "sidecar spawn failed: No such file or directory");
    EXPECT_EQ(launcher_pid(launcher), -1);
    EXPECT_FALSE(tcp_port_open_now(GATEWAY_PORT));
}

// A launcher that gives up at once (a bundle without its package.json) ends the readiness
// wait: the answer names its exit and its last error line, well before the 30 s budget.
TEST_F(GatewayPort, LauncherThatExitsEndsTheWaitWithItsLastErrorLine)
{
    stdfs::remove(m_res / "package.json");
    env::set("VORA_API_KEY", "token-one");
    StderrCapture err(m_tmp / "stderr.txt");
    auto began = std::chrono::steady_clock::now();
    auto started = m_launcher.start_gateway_after_login();
    auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "gateway launcher exited before the gateway was ready (code=Some(1) signal=None): "
              "[quorvane-launcher] bundle is missing required resource: package.json (with didideza deps)");
    ::testing::Test::RecordProperty("answer_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "wait_for_gateway_ready: launcher ended after "));
    EXPECT_FALSE(qv::testing::has_line(lines, "wait_for_gateway_ready: TIMEOUT"));
    EXPECT_TRUE(qv::testing::has_line(lines, "start_gateway_after_login: spawn_launcher_and_wait returned Err(\"gateway launcher exited"));
    // The ended launcher stays in its slot until the next stop or start.
    EXPECT_GT(launcher_pid(), 0);
}

using Driver = qv::testing::DispatchDriver;

class DriverRoad : public GatewayPort {
protected:
    std::vector<std::string> program_env(const std::string& cloud, std::vector<std::string> extra = {})
    {
        std::vector<std::string> env {
            "HOME=" + m_home.path().string(),
            "PATH=" + env::get("PATH").value_or("/usr/bin:/bin"),
            "QV_RESOURCES_DIR=" + m_res.string(),
            "VORA_BASE=" + cloud,
            "VORA_API_URL=" + cloud,
            "XDG_DATA_HOME=" + (m_home / "data").string(),
        };
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
};

TEST_F(DriverRoad, LoginThenStartGatewayThenReport)
{
    qv::testing::FakeCloud cloud;
    Driver driver(program_env(cloud.base_url()));

    auto login = driver.call("vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
    ASSERT_TRUE(login.is_object() && login.contains("ok")) << login.dump() << driver.stderr_text();
    EXPECT_EQ(login["ok"]["email"], "user@example.com");
    EXPECT_EQ(login["ok"]["tier"], "pro");

    // The login wrote the token and the plan's defaults into chat.json.
    auto chat = nlohmann::json::parse(fs::read_file(m_home / ".quorvane/chat.json").value_or("null"), nullptr, false);
    ASSERT_TRUE(chat.is_object()) << chat.dump();
    EXPECT_EQ(chat["models"]["providers"]["vora"]["apiKey"], qv::testing::FakeCloud::DEFAULT_TOKEN);
    EXPECT_TRUE(chat.contains("agents") && chat["agents"]["defaults"].contains("model")) << chat.dump();

    // No launcher ran yet: nothing to settle, so no readiness wait.
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "vora_login: no launcher running; skipping the post-write gateway settle"));
    EXPECT_FALSE(qv::testing::has_line(qv::testing::log_lines(), "wait_for_gateway_ready: start port=28789 timeout=15s"));

    auto started = driver.call("start_gateway_after_login");
    ASSERT_TRUE(started.is_object() && started.contains("ok")) << started.dump() << driver.stderr_text();
    auto env = gateway_env()["env"];
    EXPECT_EQ(env.value("VORA_API_KEY", ""), sha(qv::testing::FakeCloud::DEFAULT_TOKEN));
    EXPECT_EQ(env.value("QV_USER_TIER", ""), sha("pro"));

    auto report = driver.call("first_run_report");
    ASSERT_TRUE(report.contains("ok")) << report.dump();
    EXPECT_EQ(report["ok"]["vora_provider_configured"], true);
    EXPECT_EQ(report["ok"]["needs_vora_login"], false);
    EXPECT_EQ(report["ok"]["launcher_spawned"], true);
    EXPECT_EQ(report["ok"]["gateway_ready"], true);

    // Signing in again while the gateway runs: the settle waits for it, then the launcher is
    // stopped so that the gateway comes back with the new token.
    auto again = driver.call("vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
    ASSERT_TRUE(again.is_object() && again.contains("ok")) << again.dump() << driver.stderr_text();
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "wait_for_gateway_ready: start port=28789 timeout=15s"));
    EXPECT_TRUE(qv::testing::has_line(lines, "vora_login: stable-window OK (6/6 consecutive probes)"));
    EXPECT_FALSE(tcp_port_open_now(GATEWAY_PORT));
    started = driver.call("start_gateway_after_login");
    ASSERT_TRUE(started.is_object() && started.contains("ok")) << started.dump() << driver.stderr_text();

    // A logout stops launcher and gateway before it answers.
    auto logout = driver.call("vora_logout");
    ASSERT_TRUE(logout.contains("ok")) << logout.dump();
    EXPECT_FALSE(tcp_port_open_now(GATEWAY_PORT));

    auto status = driver.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
    EXPECT_EQ(driver.stderr_text().find(qv::testing::FakeCloud::DEFAULT_TOKEN), std::string::npos);
}

TEST_F(DriverRoad, StartUpWithoutNetworkOrKeyShowsTheLogin)
{
    qv::testing::FakeCloud cloud;
    cloud.on("*", "*", qv::testing::Reply::hang());
    Driver driver(program_env(cloud.base_url()), { "--setup" });
    auto report = driver.call("first_run_report", nlohmann::json::object(), 60s);
    ASSERT_TRUE(report.contains("ok")) << report.dump() << driver.stderr_text();
    EXPECT_EQ(report["ok"]["needs_vora_login"], true);
    EXPECT_EQ(report["ok"]["launcher_spawned"], false);
    auto err = driver.stderr_text();
    EXPECT_NE(err.find("[quorvane] LoginRequired — deferring launcher spawn until vora_login completes"), std::string::npos) << err;
    EXPECT_EQ(cloud.requests().size(), 0u);
    ASSERT_TRUE(driver.finish());
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "validate_vora_key_at_startup: no VORA key present; skipping"));
    EXPECT_TRUE(qv::testing::has_line(lines, "resolve_tier_at_startup: no JWT available (not logged in)"));
    cloud.stop();
}

TEST_F(DriverRoad, SilentCloudAtStartUpIsWaitedOutAndTheGatewayStarts)
{
    qv::testing::FakeCloud cloud;
    cloud.on("*", "*", qv::testing::Reply::hang());
    Driver driver(program_env(cloud.base_url(), { "VORA_API_KEY=stored-token" }), { "--setup" });
    auto report = driver.call("first_run_report", nlohmann::json::object(), 90s);
    ASSERT_TRUE(report.contains("ok")) << report.dump() << driver.stderr_text();
    EXPECT_EQ(report["ok"]["needs_vora_login"], false);
    EXPECT_EQ(report["ok"]["launcher_spawned"], true);
    EXPECT_EQ(report["ok"]["gateway_ready"], true);
    EXPECT_NE(driver.stderr_text().find("[quorvane] gateway READY on port 28789"), std::string::npos);
    EXPECT_EQ(gateway_env()["env"].value("VORA_API_KEY", ""), sha("stored-token"));
    ASSERT_TRUE(driver.finish());
    EXPECT_FALSE(tcp_port_open_now(GATEWAY_PORT));
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "validate_vora_key_at_startup: check inconclusive (")) << driver.stderr_text();
    EXPECT_TRUE(qv::testing::has_line(lines, "resolve_tier_at_startup: tier fetch failed ("));
    cloud.stop();
}

} // namespace
} // namespace qv::gateway_lifecycle
