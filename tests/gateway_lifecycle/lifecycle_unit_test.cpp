// The probe, the readiness wait, the output scanners, the terminal line reader, the
// first-run report and the start-up session check, against small loopback peers.

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "core/atomic_file.h"
#include "credential_store/memory_store.h"
#include "core/env.h"
#include "gateway_lifecycle/first_run_report.h"
#include "gateway_lifecycle/launcher.h"
#include "gateway_lifecycle/output_scanners.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/session_lines.h"
#include "gateway_lifecycle/startup_session.h"
#include "shell/headless_shell.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "test_support.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;
using qv::testing::FakeClock;
using qv::testing::RawServer;
using qv::testing::ScopedSettings;

// A loopback port nobody listens on.
uint16_t closed_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(Duration, CompactForm)
{
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {
        { 30s, "30s" }, { 1500ms, "1.5s" }, { 500ms, "500ms" }, { 1234us, "1.234ms" },
        { 17500ns, "17.5µs" }, { 12ns, "12ns" }, { 0ns, "0ns" }, { 120s, "120s" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_duration(c.d), c.text);
}

TEST(Probe, StatusLinesAndErrors)
{
    struct Case {
        std::string reply;
        std::string expected; // "ok N" or the error text
    } cases[] = {
        { "HTTP/1.1 200 OK\r\n\r\n", "ok 200" },
        { "HTTP/1.1 204 No Content\r\n\r\n", "ok 204" },
        { "HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", "HTTP 302 from gateway" },
        { "HTTP/1.1 500 Oops\r\n\r\n", "HTTP 500 from gateway" },
        { "HTTP/1.1\r\n\r\n", "malformed status line: \"HTTP/1.1\"" },
        { "", "malformed status line: \"\"" },
        { "HTTP/1.1 abc\r\n\r\n", "status code parse: invalid digit found in string" },
        { "HTTP/1.1 70000 Big\r\n\r\n", "status code parse: number too large to fit in target type" },
        { "  HTTP/1.0   201   Made\n", "ok 201" },
    };
    for (const auto& c : cases) {
        RawServer server([&](const std::string&) -> std::optional<std::string> { return c.reply; });
        auto r = check_http_ready(fmt::format("http://127.0.0.1:{}/", server.port()), 500ms);
        EXPECT_EQ(r ? fmt::format("ok {}", *r) : r.error().message, c.expected) << c.reply;
    }
}

TEST(Probe, UrlHandling)
{
    RawServer server([](const std::string&) -> std::optional<std::string> { return "HTTP/1.1 200 OK\r\n\r\n"; });
    auto r = check_http_ready(fmt::format("http://http://localhost:{}/x?y=1", server.port()), 500ms);
    ASSERT_TRUE(r) << r.error().message;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0], fmt::format("GET /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", server.port()));

    auto refused = closed_port();
    struct Case {
        std::string url, error;
    } cases[] = {
        { fmt::format("http://127.0.0.1:{}/", refused), "TCP connect failed: Connection refused" },
        { "http://127.0.0.1:notaport/", "invalid port: invalid digit found in string" },
        { "http://127.0.0.1:/", "invalid port: cannot parse integer from empty string" },
        { "http://127.0.0.1:99999/", "invalid port: number too large to fit in target type" },
        { "http://gateway.example:80/", "invalid addr: invalid socket address syntax" },
        { "https://127.0.0.1:443/", "invalid port: cannot parse integer from empty string" },
    };
    for (const auto& c : cases) {
        auto e = check_http_ready(c.url, 300ms);
        ASSERT_FALSE(e) << c.url;
        EXPECT_EQ(e.error().message, c.error) << c.url;
    }
}

TEST(Probe, SilentPeerTimesOut)
{
    RawServer server([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    auto r = check_http_ready(fmt::format("http://127.0.0.1:{}/", server.port()), 200ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("read failed: ")) << r.error().message;
}

class ReadinessWait : public ::testing::Test {
protected:
    Settings with_port(uint16_t port)
    {
        Settings s;
        s.port = port;
        return s;
    }
    qv::testing::TempHome m_home;
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
};

TEST_F(ReadinessWait, ClosedPortBacksOffAndTimesOut)
{
    auto port = closed_port();
    ScopedSettings scoped(with_port(port));
    auto r = wait_for_gateway_ready(*m_clock, 30s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("gateway did not become ready on port {} within 30s", port));

    auto slept = m_clock->slept();
    ASSERT_GE(slept.size(), 6u);
    std::vector<std::chrono::milliseconds> head(slept.begin(), slept.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::chrono::milliseconds> { 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms }));
    // 1.5 s of growing pauses, then one attempt a second until the 30 s are spent.
    EXPECT_EQ(slept.size(), 4u + 29u);

    auto lines = qv::testing::log_lines();
    std::vector<std::string> failures;
    for (const auto& l : lines)
        if (l.starts_with("wait_for_gateway_ready: TCP connect failed"))
            failures.push_back(l.substr(0, l.find(" elapsed=")));
    EXPECT_EQ(failures, (std::vector<std::string> { "wait_for_gateway_ready: TCP connect failed iter=1",
                                                    "wait_for_gateway_ready: TCP connect failed iter=10",
                                                    "wait_for_gateway_ready: TCP connect failed iter=20",
                                                    "wait_for_gateway_ready: TCP connect failed iter=30",
                                                    "wait_for_gateway_ready: TCP connect failed iter=33" }));
    EXPECT_TRUE(qv::testing::has_line(lines, fmt::format("wait_for_gateway_ready: start port={} timeout=30s (rc5: HTTP-level final probe, 30s budget)", port)));
    EXPECT_TRUE(qv::testing::has_line(lines, fmt::format("wait_for_gateway_ready: TIMEOUT after 33 iters; gateway did not become ready on port {} within 30s", port)));
}

// A launcher that has exited brings no gateway: the wait ends with its text at the next
// look (every 100 ms of the pauses), not at the end of the budget.
TEST_F(ReadinessWait, EndsOnceTheLauncherHasExited)
{
    auto port = closed_port();
    ScopedSettings scoped(with_port(port));
    struct Case {
        std::chrono::milliseconds exits_at;
        std::chrono::milliseconds slept;
    } cases[] = { { 0ms, 0ms }, { 250ms, 300ms }, { 2500ms, 2500ms } };
    for (const auto& c : cases) {
        auto start = m_clock->now();
        auto ended = [&]() -> std::optional<std::string> {
            if (m_clock->now() - start < c.exits_at)
                return std::nullopt;
            return "gateway launcher exited before the gateway was ready (code=Some(1) signal=None): no bundle";
        };
        auto r = wait_for_gateway_ready(*m_clock, 30s, ended);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "gateway launcher exited before the gateway was ready (code=Some(1) signal=None): no bundle");
        EXPECT_EQ(m_clock->now() - start, c.slept) << c.exits_at.count();
    }
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "wait_for_gateway_ready: launcher ended after 0 iters; gateway launcher exited"));
    EXPECT_FALSE(qv::testing::has_line(lines, "wait_for_gateway_ready: TIMEOUT"));

    // While the launcher runs, the budget and the pauses are those of the plain wait.
    auto r = wait_for_gateway_ready(*m_clock, 30s, [] { return std::optional<std::string>(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("gateway did not become ready on port {} within 30s", port));
}

TEST_F(ReadinessWait, RedirectIsNeverReadyAndOkIsAtOnce)
{
    {
        auto redirect = RawServer::status(302);
        ScopedSettings scoped(with_port(redirect.port()));
        auto r = wait_for_gateway_ready(*m_clock, 3s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("gateway did not become ready on port {} within 3s", redirect.port()));
        EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "TCP bound but HTTP not ready iter=1 "));
    }
    auto ok = RawServer::status(200);
    ScopedSettings scoped(with_port(ok.port()));
    ASSERT_TRUE(wait_for_gateway_ready(*m_clock, 30s));
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "wait_for_gateway_ready: HTTP ready iter=1 "));
}

TEST_F(ReadinessWait, OpenPortCountsAsServingForTheStartAfterLogin)
{
    AppState state;
    auto credentials = std::make_shared<credential_store::MemoryStore>();
    Launcher launcher(state, *credentials, *m_clock);
    for (int status : { 200, 500 }) {
        auto gateway = RawServer::status(status);
        ScopedSettings scoped(with_port(gateway.port()));
        ASSERT_TRUE(launcher.start_gateway_after_login()) << status;
        EXPECT_FALSE(launcher.slot().holds());
    }
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "gateway_is_serving: YES — HTTP 200 on port "));
    EXPECT_TRUE(qv::testing::has_line(lines, "gateway_is_serving: YES (TCP open, HTTP probe transient failure: HTTP 500 from gateway) — "
                                             "port-open means alive (Lesson 477)"));
    EXPECT_TRUE(m_clock->slept().empty());
}

TEST(Scanners, PluginMarkerOnStderr)
{
    struct Case {
        std::string chunk;
        std::vector<std::string> payloads;
    } cases[] = {
        { "[QV-401] {}\n", { "{}" } },
        { "[QV-401] {\"status\":401}\r\n", { "{\"status\":401}" } },
        { "[QV-401] \n", {} },
        { "[QV-401] {\"status\":401\n", {} },
        { "[QV-401]{}\n", {} },
        { "x [QV-401] {}\n", {} },
        { "[QV-401] {}", {} }, // no line end yet
        { "[QV-401] {a}\n[QV-401] {b}\n", { "{a}", "{b}" } },
        { "[QV-401] \xff{}\n", {} },
    };
    for (const auto& c : cases) {
        std::string buffer;
        EXPECT_EQ(scan_stderr_for_qv401(buffer, c.chunk), c.payloads) << c.chunk;
    }

    std::string buffer;
    auto long_payload = "{" + std::string(498, 'a') + "}";
    auto got = scan_stderr_for_qv401(buffer, "[QV-401] " + long_payload + "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], long_payload.substr(0, 200));

    // A line split over two chunks matches once its line end arrives.
    EXPECT_TRUE(scan_stderr_for_qv401(buffer, "[QV-401] {\"a\"").empty());
    EXPECT_EQ(buffer, "[QV-401] {\"a\"");
    EXPECT_EQ(scan_stderr_for_qv401(buffer, ":1}\nrest"), std::vector<std::string> { "{\"a\":1}" });
    EXPECT_EQ(buffer, "rest");
}

TEST(Scanners, ModelFetch401WithCooldown)
{
    const std::string hit = "[model-fetch] response provider=vora status=401 body=...\n";
    std::atomic<uint64_t> last { 0 };
    std::string buffer;
    uint64_t t0 = 1'700'000'000'000;
    EXPECT_EQ(scan_stdout_for_vora_401(buffer, hit, last, t0), hit.substr(0, hit.size() - 1));
    EXPECT_EQ(scan_stdout_for_vora_401(buffer, hit, last, t0 + 29'999), std::nullopt);
    EXPECT_TRUE(scan_stdout_for_vora_401(buffer, hit, last, t0 + 30'000));
    EXPECT_EQ(last.load(), t0 + 30'000);

    struct Case {
        std::string chunk;
        bool fires;
    } cases[] = {
        { "status=401 provider=vora [model-fetch] response\n", true },
        { "[model-fetch] response provider=vora status=401\r\n", true },
        { "[model-fetch] response provider=openai status=401\n", false },
        { "[model-fetch] response provider=vora status=200\n", false },
        { "[model-fetch] response provider=vora status=401", false },
        { "[model-fetch] response provider=vora status=401 \xfe\n", false },
    };
    for (const auto& c : cases) {
        std::atomic<uint64_t> fresh { 0 };
        std::string b;
        EXPECT_EQ(scan_stdout_for_vora_401(b, c.chunk, fresh, t0).has_value(), c.fires) << c.chunk;
    }

    // Held until the line end comes; of two passing lines in one chunk the last wins.
    std::atomic<uint64_t> fresh { 0 };
    std::string b;
    EXPECT_FALSE(scan_stdout_for_vora_401(b, "[model-fetch] response provider=vora", fresh, t0));
    EXPECT_EQ(scan_stdout_for_vora_401(b, " status=401 first\n", fresh, t0), "[model-fetch] response provider=vora status=401 first");
    EXPECT_TRUE(b.empty());
}

// Feeds `input` through a pipe into read_lines and collects the chunks.
std::vector<std::pair<std::string, std::string>> read_all(const std::string& input, std::string_view stream,
                                                          std::vector<std::string>* markers = nullptr)
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
        (void)!::write(fds[1], input.data(), input.size());
        ::close(fds[1]);
    });
    std::vector<std::pair<std::string, std::string>> chunks;
    std::optional<MarkerCallback> cb;
    if (markers)
        cb = [markers](std::string p) { markers->push_back(std::move(p)); };
    read_lines(
        fds[0], [&](std::string_view tag, std::string data) { chunks.emplace_back(std::string(tag), std::move(data)); }, stream, cb);
    writer.join();
    return chunks;
}

TEST(SessionLines, ChunksMarkersAndNotices)
{
    using Chunks = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(read_all("one\r\ntwo", "stdout"),
              (Chunks { { "stdout", "one\r\n" }, { "stdout", "two" }, { "system", "[stdout closed]\n" } }));
    EXPECT_EQ(read_all("[QV-401] {}\n", "stdout"), (Chunks { { "stdout", "[QV-401] {}\n" }, { "system", "[stdout closed]\n" } }));

    std::vector<std::string> markers;
    EXPECT_EQ(read_all("a\n[QV-401] \n[QV-401] {\"x\":1}\r\n[QV-401]x\n", "stderr", &markers),
              (Chunks { { "stderr", "a\n" }, { "stderr", "[QV-401]x\n" }, { "system", "[stderr closed]\n" } }));
    EXPECT_EQ(markers, (std::vector<std::string> { "", "{\"x\":1}" }));

    // Without a callback the marker line is dropped.
    EXPECT_EQ(read_all("[QV-401] {}\n", "stderr"), (Chunks { { "system", "[stderr closed]\n" } }));

    auto bad = read_all("ok\n\xff\xfe\nlater\n", "stdout");
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad[0], (std::pair<std::string, std::string> { "stdout", "ok\n" }));
    EXPECT_EQ(bad[1].first, "system");
    EXPECT_TRUE(bad[1].second.starts_with("[stdout read error: ")) << bad[1].second;
}

class FirstRun : public ::testing::Test {
protected:
    FirstRun()
    {
        env::unset("VORA_API_KEY");
        Settings s;
        s.port = closed_port();
        set_settings(s);
    }
    ~FirstRun() override { set_settings({}); }

    void write_chat(const std::string& text)
    {
        std::filesystem::create_directories(m_home / ".quorvane");
        ASSERT_TRUE(fs::write_file_atomic(m_home / ".quorvane/chat.json", text));
    }
    qv::testing::TempHome m_home;
    AppState m_state;
    LauncherSlot m_launcher { system_clock() };
};

TEST_F(FirstRun, ShapeAndSignInCases)
{
    auto report = OrderedJson(first_run_report(m_state, m_launcher));
    EXPECT_EQ(dump_compact(report),
              R"({"vora_plugin_installed":false,"vora_plugin_already_present":false,"didideza_json_patched":false,)"
              R"("didideza_json_already_patched":false,"vora_provider_configured":false,"vora_provider_endpoint":"",)"
              R"("needs_vora_login":true,"launcher_spawned":false,"gateway_ready":false,"gateway_error":null,)"
              R"("voice_stack_installed":false,"voice_stack_build":"","voice_clarity_opt_in":false})");

    struct Case {
        const char* name;
        std::optional<std::string> chat;
        std::optional<std::string> env_key;
        bool key_invalid;
        bool configured;
        std::string endpoint;
        bool needs_login;
    } cases[] = {
        { "env key, no file", std::nullopt, "tok", false, false, "", false },
        { "env key but rejected at start-up", std::nullopt, "tok", true, false, "", true },
        { "blank env key", std::nullopt, "  \t", false, false, "", true },
        { "literal key in file", R"({"models":{"providers":{"vora":{"apiKey":"k","baseUrl":"  https://e/v1 "}}}})", std::nullopt,
          false, true, "  https://e/v1 ", false },
        { "literal key in file, rejected", R"({"models":{"providers":{"vora":{"apiKey":"k"}}}})", std::nullopt, true, true, "", true },
        { "secret reference", R"({"models":{"providers":{"vora":{"apiKey":{"source":"env","id":"VORA_API_KEY"},"baseUrl":"https://e"}}}})",
          std::nullopt, false, false, "https://e", true },
        { "blank literal", R"({"models":{"providers":{"vora":{"apiKey":"   "}}}})", std::nullopt, false, false, "", true },
        { "wrong types", R"({"models":{"providers":{"vora":{"apiKey":5,"baseUrl":7}}}})", std::nullopt, false, false, "", true },
        { "providers not an object", R"({"models":{"providers":[1]}})", std::nullopt, false, false, "", true },
        { "broken file", "{", std::nullopt, false, false, "", true },
        { "broken file, env key", "{", "tok", false, false, "", false },
    };
    for (const auto& c : cases) {
        std::filesystem::remove(m_home / ".quorvane/chat.json");
        if (c.chat)
            write_chat(*c.chat);
        if (c.env_key)
            env::set("VORA_API_KEY", *c.env_key);
        else
            env::unset("VORA_API_KEY");
        m_state.vora_key_invalid = c.key_invalid;
        auto r = first_run_report(m_state, m_launcher);
        EXPECT_EQ(r.vora_provider_configured, c.configured) << c.name;
        EXPECT_EQ(r.vora_provider_endpoint, c.endpoint) << c.name;
        EXPECT_EQ(r.needs_vora_login, c.needs_login) << c.name;
    }
}

TEST_F(FirstRun, LauncherAndPort)
{
    auto gateway = RawServer::status(200);
    Settings s;
    s.port = gateway.port();
    set_settings(s);
    auto child = proc::spawn({ .program = "sleep", .args = { "30" }, .stdout_mode = proc::Stdio::Null, .stderr_mode = proc::Stdio::Null });
    ASSERT_TRUE(child);
    m_launcher.put(std::move(*child));
    auto r = first_run_report(m_state, m_launcher);
    EXPECT_TRUE(r.launcher_spawned);
    EXPECT_TRUE(r.gateway_ready);
    EXPECT_FALSE(tcp_port_open_now(closed_port()));
    // A stop waits for the gateway's port to close; this one stays open.
    s.port = closed_port();
    set_settings(s);
    EXPECT_TRUE(m_launcher.stop());
}

// The launcher slot as sign-in and the restarts see it: an ended launcher is no longer running
// but is still there to be stopped; a stop says so first, and finds nothing the second time.
TEST(LauncherSlot, StopsARunningOrAnEndedLauncherOnce)
{
    qv::testing::TempHome home;
    Settings s;
    s.port = closed_port();
    ScopedSettings scoped(s);
    LauncherSlot slot { system_clock() };
    int found = 0;
    auto count = [&] { ++found; };
    EXPECT_FALSE(slot.holds() || slot.running() || slot.pid());
    EXPECT_FALSE(slot.stop(count));

    auto ended = proc::spawn({ .program = "true" });
    ASSERT_TRUE(ended);
    ASSERT_TRUE((*ended)->wait());
    slot.put(std::move(*ended));
    EXPECT_TRUE(slot.holds());
    EXPECT_FALSE(slot.running());
    EXPECT_TRUE(slot.stop(count));
    EXPECT_FALSE(slot.holds());

    auto running = proc::spawn({ .program = "sleep", .args = { "30" }, .stdout_mode = proc::Stdio::Null, .stderr_mode = proc::Stdio::Null });
    ASSERT_TRUE(running);
    pid_t pid = (*running)->pid();
    slot.put(std::move(*running));
    EXPECT_TRUE(slot.running());
    EXPECT_EQ(slot.pid(), pid);
    EXPECT_TRUE(slot.stop(count));
    EXPECT_NE(::kill(pid, 0), 0) << "the launcher still runs";
    EXPECT_FALSE(slot.stop(count));
    EXPECT_EQ(found, 2);
}

class StartupSession : public ::testing::Test {
protected:
    StartupSession()
    {
        for (const char* v : { "VORA_API_KEY", "VORA_URL", "BRENMOOR_VORA_URL", "QV_USER_TIER" })
            env::unset(v);
        env::set("VORA_BASE", m_cloud.base_url());
        account::invalidate_tier_cache();
    }
    ~StartupSession() override
    {
        env::unset("VORA_BASE");
        account::invalidate_tier_cache();
    }
    qv::testing::TempHome m_home;
    qv::testing::FakeCloud m_cloud;
    AppState m_state;
};

TEST_F(StartupSession, KeyCheckOutcomes)
{
    struct Case {
        int status;
        bool invalid_after;
        const char* line;
    } cases[] = {
        { 200, false, "validate_vora_key_at_startup: VORA key is valid" },
        { 401, true, "validate_vora_key_at_startup: VORA key is EXPIRED or REVOKED (401/403)" },
        { 403, true, "validate_vora_key_at_startup: VORA key is EXPIRED or REVOKED (401/403)" },
        { 500, false, "validate_vora_key_at_startup: check inconclusive (" },
    };
    for (const auto& c : cases) {
        env::set("VORA_API_KEY", "stored-token");
        m_state.vora_key_invalid = false;
        m_cloud.on("GET", "/v1/auth/me", qv::testing::Reply::json(c.status, { { "tier", "pro" } }));
        validate_vora_key_at_startup(qv::testing::account_client(), &m_state);
        EXPECT_EQ(m_state.vora_key_invalid.load(), c.invalid_after) << c.status;
        EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), c.line)) << c.status;
        auto req = m_cloud.requests("GET", "/v1/auth/me");
        ASSERT_FALSE(req.empty());
        EXPECT_EQ(req.back().header("authorization"), "Bearer stored-token");
        EXPECT_EQ(req.back().header("accept"), "application/json");

        purge_dead_vora_key(&m_state);
        EXPECT_EQ(env::get("VORA_API_KEY").has_value(), !c.invalid_after) << c.status;
    }
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "purge_dead_vora_key: VORA_API_KEY env var cleared"));
}

TEST_F(StartupSession, NoTokenMeansFreeWithoutAsking)
{
    validate_vora_key_at_startup(qv::testing::account_client(), &m_state);
    purge_dead_vora_key(&m_state);
    EXPECT_EQ(resolve_tier_at_startup(qv::testing::account_client()), account::Tier::Free);
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "validate_vora_key_at_startup: no VORA key present; skipping"));
    EXPECT_TRUE(qv::testing::has_line(lines, "resolve_tier_at_startup: no JWT available (not logged in)"));
    EXPECT_FALSE(qv::testing::has_line(lines, "purge_dead_vora_key"));
    EXPECT_EQ(m_cloud.requests().size(), 0u);
}

TEST_F(StartupSession, PlanFromCloudIsPublished)
{
    env::set("VORA_API_KEY", "stored-token");
    m_cloud.on("GET", "/v1/auth/me", qv::testing::Reply::json(200, { { "tier", "pro" }, { "email", "u@example.com" } }));
    EXPECT_EQ(resolve_tier_at_startup(qv::testing::account_client()), account::Tier::Pro);
    EXPECT_EQ(env::get("QV_USER_TIER"), "pro");
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "resolve_tier_at_startup: resolved tier pro from VORA"));
}

TEST_F(StartupSession, SilentCloudGivesUpWithinTheLimits)
{
    env::set("VORA_API_KEY", "stored-token");
    m_cloud.on("GET", "/v1/auth/me", qv::testing::Reply::hang());
    // Shortened limits: what matters is that both checks stop at their limit and go on.
    StartupSessionLimits limits { .key_check = 300ms, .plan_fetch = 300ms };
    validate_vora_key_at_startup(qv::testing::account_client(), &m_state, limits);
    EXPECT_FALSE(m_state.vora_key_invalid.load());
    EXPECT_EQ(env::get("VORA_API_KEY"), "stored-token");
    EXPECT_EQ(resolve_tier_at_startup(qv::testing::account_client(), limits), account::Tier::Free);
    auto lines = qv::testing::log_lines();
    EXPECT_TRUE(qv::testing::has_line(lines, "validate_vora_key_at_startup: check inconclusive ("));
    EXPECT_TRUE(qv::testing::has_line(lines, "resolve_tier_at_startup: tier fetch failed ("));
    m_cloud.stop();
}

} // namespace
} // namespace qv::gateway_lifecycle
