// Login, logout and relogin in-process, with the gateway side replaced by recording functions
// and a real child process standing in for the launcher.

#include <future>

#include <gtest/gtest.h>

#include "account/gateway_side.h"
#include "account/login.h"
#include "account/tier.h"
#include "app_state/app_state.h"
#include "shell_config/shell_config.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/log.h"
#include "core/process.h"
#include "credential_store/memory_store.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::account {
namespace {

using qv::testing::FakeCloud;
using qv::testing::Reply;

// The gateway side as functions a test sets; one left empty does nothing (configures the
// provider, for the bootstrap; fails, for the readiness wait and probe). It keeps the stand-in
// launcher; the launcher stop kills the stand-in's group and reaps it.
struct FakeGateway final : GatewaySide {
    // The hooks are empty by default. The overrides below test a hook before calling it, because
    // calling an empty std::function throws std::bad_function_call.
    std::function<Result<VoraProviderBootstrap>(Tier)> bootstrap;
    std::function<void()> literal;
    std::function<bool()> secret_ref;
    std::function<Result<void>(Tier)> defaults;
    std::function<Result<void>()> memory;
    std::function<Result<void>(std::chrono::milliseconds)> wait;
    std::function<Result<void>(const std::string&, std::chrono::milliseconds)> probe;

    Result<VoraProviderBootstrap> ensure_vora_provider_config_for_tier(Tier plan) override
    {
        return bootstrap ? bootstrap(plan) : VoraProviderBootstrap { "vora", "", true, VoraKeySource::Env };
    }
    void replace_secret_ref_with_literal() override
    {
        if (literal)
            literal();
    }
    // Without a hook this reports false, so nothing counts as restored; the && also keeps an empty
    // hook from being called.
    bool restore_vora_provider_secret_ref() override { return secret_ref && secret_ref(); }
    Result<void> ensure_agents_default_model_for_tier(Tier plan) override { return defaults ? defaults(plan) : Result<void>(); }
    Result<void> ensure_memory_search_default() override { return memory ? memory() : Result<void>(); }
    Result<void> wait_for_gateway_ready(std::chrono::milliseconds budget) override
    {
        return wait ? wait(budget) : fail("no gateway in this test");
    }
    Result<void> check_http_ready(const std::string& url, std::chrono::milliseconds timeout) override
    {
        return probe ? probe(url, timeout) : fail("no gateway in this test");
    }
    // There are two layers in the answer of try_wait: whether the query worked, and whether the
    // child has ended. Only a query that worked and found no end counts as running, so a failed
    // query reads as "not running". A held child that has ended also gives false, which is what
    // lets a login skip the settle.
    bool launcher_running() override
    {
        if (!launcher)
            return false;
        auto ended = launcher->try_wait();
        return ended && !*ended;
    }
    // The child is moved out first, so the slot is empty on every path. `found` runs before the
    // kill and only when a child was held, which ties the caller's "killing launcher" message to a
    // real stop. A child that had already ended still counts as found and returns true. The
    // results of the kill and of the wait of at most five seconds are ignored.
    bool stop_launcher(const std::function<void()>& found) override
    {
        auto child = std::move(launcher);
        if (!child)
            return false;
        found();
        (void)child->kill_group();
        (void)child->wait_for(std::chrono::seconds(5));
        return true;
    }

    std::unique_ptr<proc::Child> launcher;
};

// Runs the real login code against a fake cloud, an in-memory credential store and a gateway whose
// hooks append to `calls`. A test prepares state, calls the login functions directly and then
// compares `calls`, the environment, the store and the launcher process.
class Login : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two variables carry different forms of the same address: one with the /v1/ suffix
        // and a trailing slash, the other bare. The success test expects the bare form back as the
        // endpoint.
        env::set("VORA_API_URL", cloud.base_url() + "/v1/");
        env::set("VORA_BASE", cloud.base_url());
        env::unset("VORA_API_KEY");
        env::unset("QV_USER_TIER");
        // The tier cache belongs to the process, not to the fixture, so an entry left by an
        // earlier test would otherwise be visible here.
        invalidate_tier_cache();
        // The call is recorded before the outcome is chosen, so failed attempts show up in `calls`
        // too. An error set in bootstrap_error wins over `configured`; with neither a failure nor
        // a configured provider the answer is a success that carries LoginRequired.
        gw.bootstrap = [this](Tier t) -> Result<VoraProviderBootstrap> {
            calls.push_back(fmt::format("bootstrap {}", tier_name(t)));
            if (bootstrap_error)
                return fail(*bootstrap_error);
            return VoraProviderBootstrap { "vora", cloud.base_url(), configured, configured ? VoraKeySource::Env : VoraKeySource::LoginRequired };
        };
        // Reads the environment at the moment of the call. The recorded text therefore shows that
        // the token was already in VORA_API_KEY when the literal was written; an unset variable
        // would leave just "literal ".
        gw.literal = [this] { calls.push_back("literal " + env::get("VORA_API_KEY").value_or("")); };
        gw.secret_ref = [this] {
            calls.push_back("secret ref");
            return true;
        };
        // Fails on every call, so each login that succeeds through `gw` also shows that unwritten
        // tier defaults are no reason to stop, and that the memory step still follows.
        gw.defaults = [this](Tier) -> Result<void> {
            calls.push_back("defaults");
            return fail("read-only");
        };
        gw.memory = [this]() -> Result<void> {
            calls.push_back("memory");
            return {};
        };
        gw.wait = [this](std::chrono::milliseconds budget) -> Result<void> {
            calls.push_back(fmt::format("wait {}", budget.count()));
            return {};
        };
        // Probes are counted rather than added to `calls`, which keeps the expected order lists
        // short. Any other URL fails, so a wrong address would break the row of good probes and
        // change the count.
        gw.probe = [this](const std::string& url, std::chrono::milliseconds) -> Result<void> {
            ++probes;
            if (url != "http://127.0.0.1:28789/")
                return fail("wrong url");
            return {};
        };
    }
    void TearDown() override
    {
        // The environment outlives the fixture, and a login itself writes VORA_API_KEY and
        // QV_USER_TIER, so these are cleared along with the two addresses from SetUp.
        for (const char* v : { "VORA_API_URL", "VORA_BASE", "VORA_API_KEY", "QV_USER_TIER" })
            env::unset(v);
    }
    // A process that stands in for the launcher, kept by `gateway`.
    void start_launcher(FakeGateway& gateway)
    {
        proc::SpawnOptions o;
        o.program = "sleep";
        o.args = { "60" };
        auto child = proc::spawn(std::move(o));
        // A fatal assertion in a helper leaves only the helper: after a failed spawn the test
        // would go on with launcher_pid unchanged and no launcher held.
        ASSERT_TRUE(child);
        // The pid is kept apart from the child object, because launcher_alive must still be able
        // to ask about the process after stop_launcher has emptied the slot.
        launcher_pid = (*child)->pid();
        gateway.launcher = std::move(*child);
    }
    void start_launcher() { start_launcher(gw); }
    // Signal 0 sends nothing and only asks whether the pid exists. A killed child that nobody
    // reaped would still exist as a zombie, so false here means ended and reaped. The guard
    // matters because kill with pid -1 addresses every process the caller may signal.
    bool launcher_alive() const { return launcher_pid > 0 && ::kill(launcher_pid, 0) == 0; }

    // Declared first, so it is built before the other members and destroyed after them.
    qv::testing::TempHome home;
    FakeCloud cloud;
    std::shared_ptr<credential_store::MemoryStore> store = std::make_shared<credential_store::MemoryStore>();
    AppState state;
    FakeGateway gw;
    std::vector<std::string> calls;
    int probes = 0;
    bool configured = true;
    std::optional<std::string> bootstrap_error;
    pid_t launcher_pid = -1;
};

// The flag, the launcher and the tier cache are all put into the state a login has to change, so
// the checks at the end cannot pass on default values.
TEST_F(Login, SuccessRunsTheRoadInOrder)
{
    state.vora_key_invalid = true;
    start_launcher();
    // Fills the tier cache, so that the later check for no cached tier shows that the login
    // dropped the entry.
    ASSERT_TRUE(fetch_tier_fresh(qv::testing::fixed_client(cloud.base_url(), "t")));
    ::testing::internal::CaptureStderr();
    auto info = vora_login("user@example.com", "pw", true, state, *store, gw, system_clock());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->endpoint, cloud.base_url());
    std::vector<std::string> expected = { "bootstrap pro", std::string("literal ") + FakeCloud::DEFAULT_TOKEN, "wait 15000", "defaults", "memory" };
    EXPECT_EQ(calls, expected);
    // Six good probes in a row end the settle. With 250 ms between them that is five pauses, about
    // 1.25 s of real time, since this test runs on the system clock.
    EXPECT_EQ(probes, 6);
    EXPECT_EQ(env::get("VORA_API_KEY"), FakeCloud::DEFAULT_TOKEN);
    EXPECT_EQ(env::get("QV_USER_TIER"), "pro");
    EXPECT_FALSE(has_cached_tier());
    EXPECT_FALSE(state.vora_key_invalid);
    EXPECT_FALSE(gw.launcher);
    EXPECT_FALSE(launcher_alive());
    EXPECT_TRUE(store->peek(shell_config::IDENTIFIER, "cached-creds"));
    for (const char* line : { "[quorvane] vora_login: post-write gateway settle (Lesson 483, 15s ceiling + 1.5s stable)",
                              "[quorvane] vora_login: WARNING — failed to write tier defaults: read-only",
                              "[quorvane] vora_login: killing launcher sidecar so gateway re-reads new JWT" })
        EXPECT_NE(err.find(line), std::string::npos) << line;
    // The password must not show up in anything the login printed.
    EXPECT_EQ(err.find("pw"), std::string::npos);
}

// The stable window after a config write, on a manual clock: thirteen seconds of refused
// probes pass in no time.
TEST_F(Login, SettleWantsSixGoodProbesInARowWithinThirteenSeconds)
{
    ManualClock clock;
    std::function<bool(int)> good;
    int n = 0;
    std::vector<std::string> urls;
    FakeGateway settling;
    settling.wait = [](std::chrono::milliseconds) -> Result<void> { return {}; };
    settling.probe = [&](const std::string& url, std::chrono::milliseconds) -> Result<void> {
        urls.push_back(url);
        if (good(n++))
            return {};
        return fail("Connection refused");
    };
    // settle_gateway sleeps on the manual clock, so it runs on a second thread while this one
    // moves the time. The clock advances by 250 ms only when a sleeper is waiting, so the elapsed
    // time returned is the sum of the pauses. `n` and `urls` are written by the other thread and
    // are read by the test only after get().
    auto settle = [&] {
        n = 0;
        urls.clear();
        auto start = clock.now();
        auto done = std::async(std::launch::async, [&] { settle_gateway("http://127.0.0.1:4321/", settling, clock); });
        // A zero wait only polls the future. The wait of up to 5 ms for a sleeper keeps the loop
        // from spinning and lets it notice a settle that finished without another pause.
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (clock.wait_for_sleepers(1, std::chrono::milliseconds(5)))
                clock.advance(std::chrono::milliseconds(250));
        done.get();
        return clock.now() - start;
    };

    // The third probe fails and the count starts again: 3 + 6 probes with 8 pauses between.
    good = [](int i) { return i != 2; };
    // Probes 0 and 1 pass, 2 fails, 3 to 8 pass. The sixth good one in a row ends the settle with
    // no pause after it, so 8 × 250 ms = 2 s.
    EXPECT_EQ(settle(), 8 * std::chrono::milliseconds(250));
    EXPECT_EQ(n, 9);
    EXPECT_EQ(urls, std::vector<std::string>(9, "http://127.0.0.1:4321/"));

    // A gateway that never answers is probed until the 13 s are up.
    good = [](int) { return false; };
    // Probes run at 0, 0.25 and so on up to 12.75 s, which makes 13 s / 250 ms = 52. The pause
    // after the last one reaches the limit, and no probe is made at 13 s itself.
    EXPECT_EQ(settle(), std::chrono::seconds(13));
    EXPECT_EQ(n, 52);
}

// Covers the two ways the bootstrap can end a login: it returns an error, or it succeeds but
// reports a provider that is not configured. Both come after the token was set and before the
// credentials are stored, the invalid flag is cleared or the launcher is stopped.
TEST_F(Login, ProviderBootstrapFailuresStopAfterTheToken)
{
    state.vora_key_invalid = true;
    start_launcher();
    bootstrap_error = "No space left on device";
    auto r = vora_login("user@example.com", "pw", true, state, *store, gw, system_clock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Login succeeded but provider config could not be written: No space left on device");
    bootstrap_error.reset();
    configured = false;
    r = vora_login("user@example.com", "pw", true, state, *store, gw, system_clock());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Login succeeded but provider still not configured (key_source=LoginRequired). Please restart Quorvane and try again.");
    // The token is in place; nothing after the bootstrap ran.
    EXPECT_EQ(env::get("VORA_API_KEY"), FakeCloud::DEFAULT_TOKEN);
    // Empty although both logins asked to be remembered, because storing the credentials comes
    // after the bootstrap.
    EXPECT_EQ(store->size(), 0u);
    EXPECT_TRUE(state.vora_key_invalid);
    EXPECT_TRUE(launcher_alive());
    (void)gw.launcher->kill_group();
}

TEST_F(Login, UnreadyGatewayStillSignsIn)
{
    FakeGateway unready;
    unready.wait = [](std::chrono::milliseconds) -> Result<void> { return fail("gateway did not answer"); };
    // Without a running launcher the login would skip the settle, and the failing wait would never
    // be reached.
    start_launcher(unready);
    ::testing::internal::CaptureStderr();
    auto info = vora_login("user@example.com", "pw", false, state, *store, unready, system_clock());
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(info);
    EXPECT_NE(err.find("[quorvane] vora_login: WARNING — wait_for_gateway_ready timeout (gateway did not answer); gateway may still be reloading"),
              std::string::npos);
}

// The settle is for a gateway that reloads the rewritten file: with no launcher, or one that
// has already ended, there is none, and the login goes on without waiting or probing.
TEST_F(Login, NoRunningLauncherSkipsTheSettle)
{
    // The first pass has no launcher at all; the second holds a child that has already exited.
    // Both must give the same list of calls, which is the one of a full login without "wait
    // 15000".
    for (bool ended_launcher : { false, true }) {
        calls.clear();
        probes = 0;
        if (ended_launcher) {
            proc::SpawnOptions o;
            o.program = "true";
            auto child = proc::spawn(std::move(o));
            ASSERT_TRUE(child);
            // Waits for the child to exit before the login starts; otherwise it could still be
            // running when launcher_running asks.
            ASSERT_TRUE((*child)->wait());
            gw.launcher = std::move(*child);
        }
        ::testing::internal::CaptureStderr();
        auto info = vora_login("user@example.com", "pw", false, state, *store, gw, system_clock());
        auto err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(calls, (std::vector<std::string> { "bootstrap pro", std::string("literal ") + FakeCloud::DEFAULT_TOKEN, "defaults", "memory" }))
            << ended_launcher;
        EXPECT_EQ(probes, 0);
        EXPECT_EQ(err.find("post-write gateway settle"), std::string::npos) << err;
        // The skip message contains the words that standard error was just checked not to have, so
        // it is looked for in the log file.
        auto log = fs::read_file(*log::log_file_path()).value_or("");
        EXPECT_NE(log.find("] vora_login: no launcher running; skipping the post-write gateway settle\n"), std::string::npos) << log;
        // The ended launcher is still taken out of its slot.
        EXPECT_FALSE(gw.launcher);
    }
}

TEST_F(Login, LogoutWithAnUnreachableStoreStillForgetsTheToken)
{
    // Signed in before any launcher exists, so this login skips the settle and the launcher
    // started next is left for the logout to stop.
    ASSERT_TRUE(vora_login("user@example.com", "pw", true, state, *store, gw, system_clock()));
    start_launcher();
    store->fail_removes("bus gone");
    ::testing::internal::CaptureStderr();
    vora_logout(state, *store, gw);
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(env::get("VORA_API_KEY"));
    EXPECT_TRUE(state.vora_key_invalid);
    EXPECT_FALSE(launcher_alive());
    EXPECT_EQ(calls.back(), "secret ref");
    EXPECT_NE(err.find("[quorvane] vora_logout: killing launcher sidecar\n"), std::string::npos);
    EXPECT_NE(err.find("[quorvane] vora_logout: WARNING — failed to clear cached creds: keychain unavailable: bus gone\n"), std::string::npos);
    EXPECT_NE(err.find("[quorvane] vora_logout: complete\n"), std::string::npos);
    // The cache could not be cleared, so a relogin still works; it stops the launcher again.
    store->fail_removes(std::nullopt);
    start_launcher();
    // Cleared so that calls.front() is the first step of the relogin and not one of the earlier
    // login.
    calls.clear();
    auto again = silent_relogin(state, *store, gw, system_clock());
    // Two layers again: the relogin had no error, and it holds a login result.
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->email, "user@example.com");
    EXPECT_FALSE(launcher_alive());
    EXPECT_TRUE(state.vora_key_invalid); // a relogin leaves the flag alone
    EXPECT_EQ(calls.front(), "bootstrap pro");
}

TEST_F(Login, RegisterUrlChecks)
{
    // Each URL is refused. The scheme is tested before the host, and the message quotes the URL
    // trimmed and with its quotes escaped. The host has to match as a whole: user information
    // before it, or a query straight after it without a slash, is refused even with the right
    // name.
    struct Case {
        std::string url, error;
    } cases[] = {
        { "http://brenmoor.com", R"(open_register_url requires https:// — got "http://brenmoor.com")" },
        { " https://evil.example/\"x ", R"(open_register_url host not in allow-list: "https://evil.example/\"x")" },
        { "https://user@brenmoor.com/", R"(open_register_url host not in allow-list: "https://user@brenmoor.com/")" },
        { "https://brenmoor.com?x", R"(open_register_url host not in allow-list: "https://brenmoor.com?x")" },
    };
    for (const auto& c : cases) {
        auto r = open_register_url(c.url);
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Each client is given the manual clock, so the age of a cache entry is moved by hand. The cache
// itself is shared by the process and is emptied before each test.
class TierCache : public ::testing::Test {
protected:
    void SetUp() override { invalidate_tier_cache(); }
    // A later call replaces the reply for the same path, which is how the tests change the tier
    // between fetches.
    void answer(nlohmann::json body) { cloud.on("GET", "/v1/auth/me", Reply::json(200, std::move(body))); }
    ManualClock clock;
    FakeCloud cloud;
};

TEST_F(TierCache, ParseCacheAndChange)
{
    // With nothing cached the answer is Free, and no request is made for it.
    EXPECT_EQ(current_tier(), Tier::Free);
    answer({ { "tier", "PRO_PLUS" }, { "plan_code", "pp" } });
    auto first = fetch_tier_cached(qv::testing::fixed_client(cloud.base_url() + "/v1/", "tok", &clock));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(OrderedJson(*first).dump(), R"({"tier":"pro_plus","plan_code":"pp","email":null,"from_cache":false,"tier_changed":false})");
    // An entry is served while younger than 300 s: at 299 s the cached one comes back with no
    // second request, and one more second makes the next call fetch again.
    clock.advance(std::chrono::seconds(299));
    EXPECT_TRUE(fetch_tier_cached(qv::testing::fixed_client(cloud.base_url(), "tok", &clock))->from_cache);
    EXPECT_EQ(cloud.count("GET", "/v1/auth/me"), 1u);
    answer({ { "tier", "starter" }, { "name", "Ann" }, { "email", "a@x" } });
    clock.advance(std::chrono::seconds(1));
    auto lower = fetch_tier_cached(qv::testing::fixed_client(cloud.base_url(), "tok", &clock));
    EXPECT_FALSE(lower->from_cache);
    EXPECT_TRUE(lower->tier_changed);
    EXPECT_EQ(lower->email, "a@x");
    answer({ { "tier", "enterprise" }, { "email", "a@x" } });
    // Going from starter to enterprise leaves tier_changed false in this fetch, while pro_plus to
    // starter set it above. The flag is therefore not a plain "differs from before".
    EXPECT_FALSE(fetch_tier_fresh(qv::testing::fixed_client(cloud.base_url(), "tok", &clock))->tier_changed);
    EXPECT_EQ(cloud.requests("GET", "/v1/auth/me").back().header("authorization"), "Bearer tok");
    // An old entry still answers current_tier without a request.
    clock.advance(std::chrono::hours(1));
    // current_tier does not look at the age of the entry; only the fetching calls do.
    EXPECT_EQ(current_tier(), Tier::Enterprise);
    EXPECT_TRUE(has_cached_tier());
}

TEST_F(TierCache, FailuresLeaveTheCache)
{
    answer({ { "tier", "team" } });
    ASSERT_TRUE(fetch_tier_fresh(qv::testing::fixed_client(cloud.base_url(), "tok", &clock)));
    struct Case {
        Reply reply;
        std::string error;
    } cases[] = {
        { Reply::json(401, { { "error", "no" } }), "/v1/auth/me: HTTP status 401*" },
        { Reply::json(200, { { "plan_code", "x" } }), "parse /v1/auth/me: missing field `tier`" },
        { Reply::json(200, { { "tier", 3 } }), "parse /v1/auth/me: invalid type: integer `3`, expected a string for field `tier`" },
        { Reply::text(200, "<html>"), "parse /v1/auth/me: *" },
    };
    for (const auto& c : cases) {
        cloud.on("GET", "/v1/auth/me", c.reply);
        auto r = fetch_tier_fresh(qv::testing::fixed_client(cloud.base_url(), "tok", &clock));
        ASSERT_FALSE(r);
        // A trailing star marks a prefix, for messages that end in text from the reply or from the
        // JSON parser. The star is cut off before comparing.
        if (c.error.ends_with("*"))
            EXPECT_TRUE(r.error().message.starts_with(c.error.substr(0, c.error.size() - 1))) << r.error().message;
        else
            EXPECT_EQ(r.error().message, c.error);
        // Checked after each failure: neither an HTTP error nor an unreadable body may replace or
        // drop the cached tier.
        EXPECT_EQ(current_tier(), Tier::Team);
    }
    cloud.on("GET", "/v1/auth/me", Reply::hang());
    // Nothing moves the manual clock here, so the 300 ms limit has to run on real time for the
    // call to return.
    auto r = fetch_tier_with_timeout(qv::testing::fixed_client(cloud.base_url(), "tok", &clock), std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("/v1/auth/me: ")) << r.error().message;
}

} // namespace
} // namespace qv::account
