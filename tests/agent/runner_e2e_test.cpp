// The built qv-agent-runner on its command line against the fake cloud, starting the real
// worker with the stand-in client.
#include <atomic>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <linux/keyctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_test_util.h"
#include "runner/kernel_keyring.h"
#include "credential_store/credential_store.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "support/skip.h"

namespace fs = std::filesystem;
using namespace qv::agent::testing;
using qv::Json;
using qv::testing::FakeCloud;
using qv::testing::RecordedRequest;
using qv::testing::Reply;

namespace {

// Serves both as the service name of the credential entry and as the folder name under the data
// home, so it has to match what the built programs use.
const std::string SERVICE = "com.brenmoor.quorvane";

// A session keyring of this test program's own, which the runners it starts inherit: no key
// of the user's session reaches them and none of the test's is left behind.
const bool OWN_SESSION_KEYRING = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0;

// A negative offset gives a time in the past. gmtime_r keeps the result in UTC, as the closing Z
// claims; the struct counts years from 1900 and months from 0, so tm_year 126 and tm_mon 0 print
// as 2026-01.
std::string utc_in(int64_t seconds_from_now)
{
    std::time_t t = std::time(nullptr) + seconds_from_now;
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// The default task is the one ScriptedCloud answers for. Pass nullptr for an event that is bound
// to no task.
Json event(int64_t id, std::string title, int64_t starts_in, bool enabled = true, Json task = 42)
{
    return Json { { "id", id }, { "title", std::move(title) }, { "start_at", utc_in(starts_in) },
                  { "agent_task_id", task }, { "agent_enabled", enabled } };
}

// A cloud with a calendar, claims (run ids from 100 up, or a scripted reply per event id),
// and agent task 42.
struct ScriptedCloud {
    FakeCloud cloud;
    // Guards events and claim_replies against the handlers. Tests fill claim_replies directly,
    // without this lock, so they do it before the runner that will read it is started.
    std::mutex mutex;
    Json events = Json::array();
    std::map<int64_t, Reply> claim_replies;
    // Atomic because the claim handler raises it after giving up the lock.
    std::atomic<int64_t> next_run { 100 };

    ScriptedCloud()
    {
        cloud.on("GET", "/v1/calendars/events", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex);
            return Reply::json(200, events);
        });
        cloud.on("POST", "/v1/agent-runs/claim", [this](const RecordedRequest& req) {
            auto body = req.json();
            {
                std::lock_guard lock(mutex);
                // A scripted reply returns before next_run is touched, so a refused claim uses up
                // no run id: with event 2 refused, events 1 and 3 get runs 100 and 101. A body
                // without event_id is looked up as -1 and so is normally granted.
                if (auto it = claim_replies.find(body.value("event_id", int64_t { -1 })); it != claim_replies.end())
                    return it->second;
            }
            return Reply::json(200, { { "run_id", next_run++ } });
        });
        cloud.on("POST", "/v1/agent-runs/{id}/complete", Reply::json(200, { { "ok", true } }));
        cloud.on("GET", "/v1/agent-tasks/42",
                 Reply::json(200, { { "id", 42 }, { "local_id", nullptr }, { "name", "t" }, { "prompt", "do it" },
                                    { "model_id", nullptr }, { "tool_execution", "client" }, { "notify", "none" },
                                    { "priority", "normal" }, { "enabled", true } }));
    }
    void set_events(Json e)
    {
        std::lock_guard lock(mutex);
        events = std::move(e);
    }
    // Counts reports on any run and with any status, succeeded or failed, since the last
    // clear_requests.
    size_t completes() const
    {
        size_t n = 0;
        for (const auto& r : cloud.requests())
            n += r.method == "POST" && r.path.ends_with("/complete");
        return n;
    }
    bool wait_completes(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (completes() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Counts once more after the loop, so a report that arrives during the last sleep is still
        // seen. More reports than asked for also pass.
        return completes() >= n;
    }
};

class Runner : public ::testing::Test {
protected:
    // Must stay above resources, whose initializer creates a folder inside it; members are built
    // in the order they are declared.
    qv::testing::TempHome home;
    ScriptedCloud sc;
    fs::path resources = make_resources(home / "res");

    std::map<std::string, std::string> env_for(const ScriptedCloud& c, const fs::path& data,
                                               std::map<std::string, std::string> more = {}) const
    {
        std::map<std::string, std::string> e { { "QV_AGENT_RUNNER_JWT", "runner-tok" },
                                               { "VORA_BASE", c.cloud.base_url() },
                                               { "QV_AGENT_WORKER", qv::testing::program("qv-agent-worker").string() },
                                               { "QV_RESOURCES_DIR", resources.string() },
                                               { "XDG_DATA_HOME", data.string() },
                                               { "QV_DEVICE_ID", "dev-test" },
                                               { "QV_STAND_IN_QVANE", "success" } };
        // Assignment rather than insert, so a test's entries replace the defaults above: {
        // "QV_AGENT_RUNNER_JWT", "" } blanks the runner token.
        for (auto& [k, v] : more)
            e[k] = v;
        return e;
    }
    // Follows from XDG_DATA_HOME in env_for: the programs put the service folder under the data
    // home, and each run gets a subfolder named by its run id.
    fs::path runs_dir(const fs::path& data) const { return data / SERVICE / "tasks" / "runs"; }

    // One tick against the fixture's own cloud and data folder. Repeated calls in a test share
    // that folder, and the run ids keep rising, so their run folders do not collide.
    Ran once(std::map<std::string, std::string> more = {}, std::vector<std::string> removed = {})
    {
        return run_program("qv-agent-runner", { "--once" }, env_for(sc, home / "data", std::move(more)), std::move(removed));
    }
};

TEST_F(Runner, BadCommandLinesExit64)
{
    // The table also fixes the parsing rules: the first bad argument wins even when --help follows
    // it, the --option=value form is unknown, and an option takes the next word as its value
    // whatever it looks like, so --once after --tick-seconds is a bad number.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { "--bogus" }, "unknown argument '--bogus'" },
        { { "--bogus", "--help" }, "unknown argument '--bogus'" },
        { { "--tick-seconds=30" }, "unknown argument '--tick-seconds=30'" },
        { { "--tick-seconds" }, "--tick-seconds needs a value" },
        { { "--tick-seconds", "--once" }, "--tick-seconds: bad number '--once'" },
        { { "--lookahead-minutes", "1.5" }, "--lookahead-minutes: bad number '1.5'" },
        { { "--backfill-minutes", "-" }, "--backfill-minutes: bad number '-'" },
    };
    for (const auto& c : cases) {
        auto ran = run_program("qv-agent-runner", c.args, env_for(sc, home / "data"));
        EXPECT_EQ(ran.status, 64) << c.message;
        // Compares the whole of stderr, so an additional log line from the runner would fail here
        // too.
        EXPECT_EQ(ran.err, "[qv-agent-runner] " + c.message + "\n[qv-agent-runner] try --help\n");
        EXPECT_EQ(ran.out, "");
    }
    // Arguments are read from left to right and --help ends the reading, which is why the --bogus
    // after it goes unreported and the exit code is 0.
    auto help = run_program("qv-agent-runner", { "--tick-seconds", "9", "--help", "--bogus" }, env_for(sc, home / "data"));
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("qv-agent-runner \u2014 always-on scheduled-agent runner\n")) << help.out;
    EXPECT_NE(help.out.find("(default 60, min 5)"), std::string::npos);
    EXPECT_NE(help.out.find("(service com.brenmoor.quorvane, key jwt)"), std::string::npos);
    EXPECT_TRUE(sc.cloud.requests().empty());
}

TEST_F(Runner, OnceClaimsLaunchesAndWorkersReport)
{
    // Three of the seven should be claimed. The others are switched off, started two minutes ago,
    // have no task, or start in 3600 seconds, well past the default lookahead of 10 minutes.
    sc.set_events(Json::array({ event(1, "Standup", 60), event(2, "Taken", 120), event(3, "Broken", 180),
                                event(4, "Disabled", 60, false), event(5, "Past", -120), event(6, "Unbound", 60, true, nullptr),
                                event(7, "Too late", 3600) }));
    // 409 means that another device holds the event and counts as skipped; the 500 on the next one
    // counts as failed and is what turns the exit code into 1.
    sc.claim_replies.emplace(2, Reply::json(409, { { "error", "taken" } }));
    sc.claim_replies.emplace(3, Reply::text(500, "claims down"));
    auto ran = once();
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, "launched=1 skipped=1 failed=1\n");
    EXPECT_EQ(ran.err, "[qv-agent-runner] error: Broken: claim failed: claim run rejected (HTTP 500): claims down\n");

    // The calendar window reaches the backfill into the past; the claim names this device.
    auto cal = sc.cloud.requests("GET", "/v1/calendars/events").at(0);
    EXPECT_EQ(cal.header("authorization"), "Bearer runner-tok");
    EXPECT_NE(cal.query.find("window_start="), std::string::npos);
    auto claims = sc.cloud.requests("POST", "/v1/agent-runs/claim");
    // Exactly three, so the unsuitable events were dropped before a claim was sent for them. An
    // assertion rather than an expectation, because the lines below index into the list.
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(claims[0].json()["claimed_by"], "dev-test");
    EXPECT_EQ(claims[0].json()["task_id"], 42);
    EXPECT_EQ(claims[0].json()["event_id"], 1);

    // The worker started on run 100 carries it out after the runner has gone.
    ASSERT_TRUE(sc.wait_completes(1));
    fs::path dir = runs_dir(home / "data") / "100";
    EXPECT_EQ(slurp(dir / "done"), "succeeded");
    EXPECT_EQ(mode_of(dir), 0700u);
    // An unreadable or malformed file becomes a null Json, so the checks below fail with a message
    // instead of throwing here.
    auto meta = qv::parse_json(slurp(dir / "meta.json")).value_or(Json());
    EXPECT_EQ(meta["prompt"], "do it");
    EXPECT_FALSE(meta.contains("jwt")) << "the worker leaves no token behind";
    auto call = qv::parse_json(slurp(dir / "qvane-call.json")).value_or(Json());
    // The runner was given its token as QV_AGENT_RUNNER_JWT; the client it leads to receives the
    // same token under VORA_JWT.
    EXPECT_EQ(call["VORA_JWT"], "runner-tok");
    EXPECT_EQ(call["QV_AGENT_RUN_ID"], "100");
    auto complete = sc.cloud.requests("POST", "/v1/agent-runs/100/complete").at(0);
    EXPECT_EQ(complete.json()["status"], "succeeded");
}

// The calendar read, the claims, the task reads and the report of a launch that failed all
// go over one connection; the workers' own reports come on theirs.
TEST_F(Runner, OneTickIsOneConnection)
{
    struct Case {
        std::map<std::string, std::string> env;
        // One calendar read, three claims and two task reads make 6, as the refused event needs no
        // task read. With a worker that cannot start, the two granted runs are also reported
        // failed, which makes 8.
        size_t requests; // the runner's own
    } cases[] = {
        { {}, 1 + 3 + 2 },
        { { { "QV_AGENT_WORKER", "/nonexistent/worker" } }, 1 + 3 + 2 + 2 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ScriptedCloud c;
        c.set_events(Json::array({ event(1, "A", 60), event(2, "Taken", 90), event(3, "B", 120) }));
        c.claim_replies.emplace(2, Reply::json(409, { { "error", "taken" } }));
        // A data folder for each case, because every new ScriptedCloud starts again at run 100 and
        // the run folders would otherwise overlap.
        auto ran = run_program("qv-agent-runner", { "--once" }, env_for(c, home / "data" / std::to_string(i), cases[i].env));
        SCOPED_TRACE(ran.err);
        std::set<int> ports;
        size_t own = 0;
        for (const auto& r : c.cloud.requests()) {
            bool runners = r.path == "/v1/calendars/events" || r.path == "/v1/agent-runs/claim" ||
                r.path.starts_with("/v1/agent-tasks/") || (r.path.ends_with("/complete") && r.json()["status"] == "failed");
            if (!runners)
                continue;
            ++own;
            // Each TCP connection from the client side has its own port, so a set of size one
            // means that the connection was reused throughout.
            ports.insert(r.remote_port);
        }
        EXPECT_EQ(own, cases[i].requests);
        EXPECT_EQ(ports.size(), 1u);
    }
}

TEST_F(Runner, BaseEndingInSlashOrV1GivesOneV1)
{
    sc.set_events(Json::array({ event(1, "Standup", 60) }));
    // The fake cloud's own base URL carries no /v1, so a doubled or missing segment would ask for
    // another path and leave the counts below at 0.
    for (std::string suffix : { "/", "/v1", "/v1/" }) {
        sc.cloud.clear_requests();
        auto ran = once({ { "VORA_BASE", sc.cloud.base_url() + suffix } });
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(sc.cloud.count("GET", "/v1/calendars/events"), 1u) << suffix;
        EXPECT_EQ(sc.cloud.count("POST", "/v1/agent-runs/claim"), 1u) << suffix;
        EXPECT_EQ(sc.cloud.count("GET", "/v1/agent-tasks/42"), 1u) << suffix;
        // Each worker reports before the next round forgets the requests.
        EXPECT_TRUE(sc.wait_completes(1)) << suffix;
    }
}

TEST_F(Runner, NoCredentialExits2BeforeAnyTick)
{
    // Covers a single tick and the endless loop. Without arguments the runner would go on ticking
    // if it missed the absent credential; the time limit in run_program then ends the wait and the
    // status differs from 2.
    for (std::vector<std::string> args : { std::vector<std::string> { "--once" }, std::vector<std::string> {} }) {
        // Values of blanks or a tab must count as not set, otherwise an empty bearer token would
        // be sent.
        auto ran = run_program("qv-agent-runner", args,
                               env_for(sc, home / "data", { { "QV_AGENT_RUNNER_JWT", "  " }, { "VORA_JWT", "\t" },
                                                            // No session bus: the store cannot be reached.
                                                            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent" } }));
        EXPECT_EQ(ran.status, 2);
        EXPECT_EQ(ran.err, "[qv-agent-runner] no VORA credential found.\nSign in with `qvane auth` (or set QV_AGENT_RUNNER_JWT) and try again.\n");
    }
    EXPECT_TRUE(sc.cloud.requests().empty());
}

// Every credential source and stored form, read by the real program (the store is the
// private session's keyring).
TEST_F(Runner, CredentialSources)
{
    auto store = qv::credential_store::make_secret_service_store();
    // A trial write finds out whether a Secret Service can be reached at all. It uses a service
    // name of its own, so the entry under test is left alone.
    bool have_store = store->set("qv-test-probe", "probe", "x").has_value();
    // The order of the cases shows the precedence: QV_AGENT_RUNNER_JWT, then VORA_JWT, then the
    // store, each trimmed of white space. From the store, an object with a jwt field and a bare
    // token are accepted; an empty jwt, a JSON string and a text starting with "Bearer " are
    // refused and lead to exit 2.
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> stored; // nothing: entry removed
        std::optional<std::string> bearer; // nothing: exit 2
        bool needs_store;
    } cases[] = {
        { { { "QV_AGENT_RUNNER_JWT", " r-tok \n" }, { "VORA_JWT", "v-tok" } }, R"({"jwt":"eyStore"})", "r-tok", false },
        { { { "QV_AGENT_RUNNER_JWT", "   " }, { "VORA_JWT", " v-tok " } }, R"({"jwt":"eyStore"})", "v-tok", false },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, R"({"jwt":"  eyStoreJson "})", "eyStoreJson", true },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, "  eyBare.token\n", "eyBare.token", true },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, R"({"jwt":""})", std::nullopt, true },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, R"("eyString")", std::nullopt, true },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, "Bearer eyX", std::nullopt, true },
        { { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } }, std::nullopt, std::nullopt, true },
    };
    for (const auto& c : cases) {
        // The first two cases take their token from the environment, so they still run without a
        // store.
        if (c.needs_store && !have_store)
            continue;
        SCOPED_TRACE(c.stored.value_or("<none>"));
        // Written even for the cases that should not use it: the different token eyStore in the
        // entry would show up in the header if the environment lost its precedence.
        if (have_store) {
            if (c.stored)
                ASSERT_TRUE(store->set(SERVICE, "jwt", *c.stored));
            else
                (void)store->remove(SERVICE, "jwt");
        }
        // Makes the request at index 0 below belong to this case and not to the one before.
        sc.cloud.clear_requests();
        auto ran = once(c.env);
        if (!c.bearer) {
            EXPECT_EQ(ran.status, 2) << ran.err;
            EXPECT_TRUE(sc.cloud.requests().empty());
            continue;
        }
        EXPECT_EQ(ran.status, 0) << ran.err;
        // No events were set, so a good credential leads to an empty tick with nothing launched.
        EXPECT_EQ(ran.out, "launched=0 skipped=0 failed=0\n");
        EXPECT_EQ(sc.cloud.requests("GET", "/v1/calendars/events").at(0).header("authorization"), "Bearer " + *c.bearer);
    }
    // The entry outlives this test program's objects, so it is removed here; a token left behind
    // would serve as credential in a later test that expects another one or none.
    if (have_store)
        (void)store->remove(SERVICE, "jwt");
    else
        QV_SKIP() << "no Secret Service in this session: only the environment sources ran";
}

// A sign-in of the companion client leaves the token in the kernel keyring: it is read before
// the Secret Service entry, in both stored forms.
TEST_F(Runner, CompanionClientSignInIsReadBeforeTheSecretService)
{
    ASSERT_TRUE(OWN_SESSION_KEYRING) << "no session keyring of this test's own";
    auto kernel = qv::agent::runner::make_kernel_keyring_store();
    auto store = qv::credential_store::make_secret_service_store();
    // Holds a different token from the kernel keys below, so the bearer header tells which of the
    // two stores was read.
    bool have_store = store->set(SERVICE, "jwt", R"({"jwt":"eyStore"})").has_value();
    // Blank instead of left out: env_for supplies a runner token by default, and the environment
    // comes before both stores.
    const std::map<std::string, std::string> no_env { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } };
    for (auto [stored, bearer] : { std::pair { R"({"jwt":" eyKernel "})", "eyKernel" }, std::pair { " eyBare.kernel\n", "eyBare.kernel" } }) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(kernel->set(SERVICE, "jwt", stored));
        sc.cloud.clear_requests();
        auto ran = once(no_env);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(sc.cloud.requests("GET", "/v1/calendars/events").at(0).header("authorization"), std::string("Bearer ") + bearer);
    }
    // A kernel key that holds no token: the Secret Service entry is next.
    ASSERT_TRUE(kernel->set(SERVICE, "jwt", "not a token"));
    sc.cloud.clear_requests();
    auto ran = once(no_env);
    // Removed before the result is judged, so that the early end below does not leave the key for
    // later tests.
    EXPECT_EQ(kernel->remove(SERVICE, "jwt").value_or(false), true);
    // With no second store to fall back on, the unusable kernel key counts as no credential at
    // all, hence exit 2.
    if (!have_store) {
        EXPECT_EQ(ran.status, 2) << ran.err;
        QV_SKIP() << "no Secret Service in this session: the kernel keyring alone was read";
    }
    (void)store->remove(SERVICE, "jwt");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(sc.cloud.requests("GET", "/v1/calendars/events").at(0).header("authorization"), "Bearer eyStore");
}

// One runner each, all at once: the hanging answers wait for the HTTP time-outs.
TEST_F(Runner, CloudFailuresAtEachStep)
{
    struct Case {
        std::string method, path;
        Reply reply;
        // A calendar that cannot be read is logged and ends with 0, as no event was attempted. A
        // failure at the claim, the task read or the launch counts against its event and ends with
        // 1.
        int status;
        // err_part is a prefix. What follows it, such as the wording of a time-out, is left open.
        std::string out, err_part;
        std::map<std::string, std::string> env = {};
    };
    std::vector<Case> cases {
        { "GET", "/v1/calendars/events", Reply::text(500, "down"), 0, "launched=0 skipped=0 failed=0\n", "[qv-agent-runner] fetch failed: calendar fetch failed: " },
        { "GET", "/v1/calendars/events", Reply::json(401, { { "error", "expired" } }), 0, "launched=0 skipped=0 failed=0\n", "[qv-agent-runner] fetch failed: calendar fetch failed: " },
        { "GET", "/v1/calendars/events", Reply::hang(), 0, "launched=0 skipped=0 failed=0\n", "[qv-agent-runner] fetch failed: calendar fetch failed: " },
        { "POST", "/v1/agent-runs/claim", Reply::json(401, { { "error", "expired" } }), 1, "launched=0 skipped=0 failed=1\n", "[qv-agent-runner] error: Standup: claim failed: claim run rejected (HTTP 401): " },
        { "POST", "/v1/agent-runs/claim", Reply::hang(), 1, "launched=0 skipped=0 failed=1\n", "[qv-agent-runner] error: Standup: claim failed: " },
        { "GET", "/v1/agent-tasks/42", Reply::text(404, "no such task"), 1, "launched=0 skipped=0 failed=1\n", "[qv-agent-runner] error: Standup: task fetch failed: " },
        { "GET", "/v1/agent-tasks/42", Reply::text(500, "down"), 1, "launched=0 skipped=0 failed=1\n", "[qv-agent-runner] error: Standup: task fetch failed: " },
        { "GET", "/v1/agent-tasks/42", Reply::hang(), 1, "launched=0 skipped=0 failed=1\n", "[qv-agent-runner] error: Standup: task fetch failed: " },
        { "", "", Reply(), 1, "launched=0 skipped=0 failed=1\n",
          "[qv-agent-runner] error: Standup: launch failed: QV_AGENT_WORKER is set but does not point to a file: /nonexistent/worker",
          { { "QV_AGENT_WORKER", "/nonexistent/worker" } } },
    };
    // Held by pointer because the handlers in ScriptedCloud capture this: the objects must keep
    // their address while the vector grows.
    std::vector<std::unique_ptr<ScriptedCloud>> clouds;
    std::vector<std::future<Ran>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        clouds.push_back(std::make_unique<ScriptedCloud>());
        clouds.back()->set_events(Json::array({ event(1, "Standup", 60) }));
        // Replaces the good answer set up by the constructor for that one route. The last case has
        // no route, since its fault lies in the worker path given through env.
        if (!cases[i].method.empty())
            clouds.back()->cloud.on(cases[i].method, cases[i].path, cases[i].reply);
        auto e = env_for(*clouds.back(), home / "data" / std::to_string(i), cases[i].env);
        // The async policy is named because a deferred task would run inside get(), and the
        // hanging cases would then wait one after another. The environment is captured by copy, as
        // e is gone after this round of the loop.
        runs.push_back(std::async(std::launch::async, [e] { return run_program("qv-agent-runner", { "--once" }, e); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].err_part);
        auto ran = runs[i].get();
        EXPECT_EQ(ran.status, cases[i].status) << ran.err;
        EXPECT_EQ(ran.out, cases[i].out);
        EXPECT_TRUE(ran.err.starts_with(cases[i].err_part)) << ran.err;
    }
    // A claimed run whose worker could not start is reported failed, so it is not left claimed.
    EXPECT_EQ(clouds.back()->cloud.requests("POST", "/v1/agent-runs/100/complete").at(0).json()["status"], "failed");
}

// Reads the process table for children of the given process that have ended but were not yet
// waited for, and returns their process ids as text.
std::vector<std::string> zombie_children(pid_t parent)
{
    std::vector<std::string> zombies;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes have no such file to read, and a process may
        // vanish between the listing and the read; both are passed over.
        if (!std::getline(stat, line))
            continue;
        // The name in parentheses may itself hold spaces and parentheses, so the fields are
        // counted from the last one. In "812 (a) b) Z 700" the text after it gives state Z and
        // parent 700.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state == "Z")
            zombies.push_back(entry.path().filename().string());
    }
    return zombies;
}

// Keeps a looping runner going in the background and gathers its output while the test watches.
// The output callback points back at this object, so it must stay where it is for as long as the
// child runs.
struct LoopRunner {
    std::unique_ptr<qv::proc::Child> child;
    std::mutex mutex;
    std::vector<std::string> out, err;

    bool start(std::vector<std::string> args, std::map<std::string, std::string> env)
    {
        qv::proc::SpawnOptions o;
        o.program = qv::testing::program("qv-agent-runner").string();
        o.args = std::move(args);
        o.env = qv::env::child_environment(env);
        o.on_line = [this](qv::proc::Stream s, std::string line) {
            // Output arrives while the test thread searches the same lists in wait_line.
            std::lock_guard lock(mutex);
            (s == qv::proc::Stream::Stdout ? out : err).push_back(std::move(line));
        };
        auto c = qv::proc::spawn(std::move(o));
        if (!c)
            return false;
        child = std::move(*c);
        return true;
    }
    // Looks for a complete line equal to text among everything printed since the start, so a line
    // that came before the call also counts.
    bool wait_line(bool stdout_line, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex);
                const auto& lines = stdout_line ? out : err;
                if (std::find(lines.begin(), lines.end(), text) != lines.end())
                    return true;
            }
            // Sleeps with the lock released, so that new lines can be added between two looks.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~LoopRunner()
    {
        // Ends the child in the destructor's body, before the mutex and the line lists that its
        // output goes to are destroyed. This also stops the endless loop when an assertion leaves
        // the test early.
        if (child) {
            (void)child->kill_group(SIGKILL);
            (void)child->wait();
        }
    }
};

// A hundred runs from one tick: every worker is collected, none stays a zombie.
TEST_F(Runner, LoopReapsEveryWorker)
{
    // Every event starts in two minutes, inside the lookahead, so a single tick has to launch the
    // whole hundred.
    Json events = Json::array();
    for (int i = 1; i <= 100; ++i)
        events.push_back(event(i, fmt::format("e{}", i), 120));
    sc.set_events(events);
    // Started with a tick of 1 second, which the runner raises to its minimum; that is why the
    // expected start line says 5s.
    LoopRunner runner;
    ASSERT_TRUE(runner.start({ "--tick-seconds", "1", "--verbose" }, env_for(sc, home / "data")));
    ASSERT_TRUE(runner.wait_line(false, "[qv-agent-runner] started (tick 5s, lookahead 10m)"));
    ASSERT_TRUE(runner.wait_line(true, "tick: launched=100 skipped=0 failed=0"));
    ASSERT_TRUE(sc.wait_completes(100, std::chrono::seconds(120)));
    // The workers have exited once they reported; give the runner a moment to collect the last.
    std::vector<std::string> zombies;
    // Up to 100 looks, 100 ms apart, give the runner about 10 seconds to collect the workers that
    // ended last.
    for (int i = 0; i < 100; ++i) {
        zombies = zombie_children(runner.child->pid());
        if (zombies.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(zombies.empty()) << zombies.size() << " zombies";
    // The first tick's window reached the backfill; the next one starts at now.
    sc.set_events(Json::array());
    ASSERT_TRUE(runner.wait_line(true, "tick: launched=0 skipped=0 failed=0", std::chrono::seconds(20)));
    auto cals = sc.cloud.requests("GET", "/v1/calendars/events");
    ASSERT_GE(cals.size(), 2u);
    // The second query must have moved on; equal ones would mean that each tick asks for the first
    // window again.
    EXPECT_NE(cals[0].query, cals[1].query);
}

// The token comes from the store before each tick; when it goes, the tick is skipped.
TEST_F(Runner, LoopCredentialVanishes)
{
    auto store = qv::credential_store::make_secret_service_store();
    // The write puts the token in place and at the same time shows whether there is a store to
    // test with.
    if (!store->set(SERVICE, "jwt", R"({"jwt":"eyLoop"})"))
        QV_SKIP() << "no Secret Service in this session";
    // Both token variables are blanked for this runner, so taking the entry out of the store later
    // really leaves it without a credential.
    LoopRunner runner;
    ASSERT_TRUE(runner.start({ "--tick-seconds", "5", "-v" },
                             env_for(sc, home / "data", { { "QV_AGENT_RUNNER_JWT", "" }, { "VORA_JWT", "" } })));
    ASSERT_TRUE(runner.wait_line(true, "tick: launched=0 skipped=0 failed=0"));
    EXPECT_EQ(sc.cloud.requests("GET", "/v1/calendars/events").at(0).header("authorization"), "Bearer eyLoop");
    ASSERT_TRUE(store->remove(SERVICE, "jwt"));
    ASSERT_TRUE(runner.wait_line(false, "[qv-agent-runner] credential vanished; retrying next tick"));
    // Still the one read from the first tick: a tick without a credential does not contact the
    // cloud.
    EXPECT_EQ(sc.cloud.count("GET", "/v1/calendars/events"), 1u);
}

// Workers outlive a runner killed with SIGKILL, finish and report; a new runner starts cleanly.
TEST_F(Runner, KilledRunnerLeavesWorkersRunning)
{
    // The three claims receive runs 100, 101 and 102, the numbers used for the folders below.
    sc.set_events(Json::array({ event(1, "a", 120), event(2, "b", 120), event(3, "c", 120) }));
    {
        LoopRunner runner;
        ASSERT_TRUE(runner.start({ "--tick-seconds", "5" },
                                 env_for(sc, home / "data", { { "QV_STAND_IN_QVANE", "slow" }, { "QV_STAND_IN_SLEEP_MS", "3000" } })));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Run 102 is the last id handed out, so its stdout.log is awaited as the sign that the
        // third client is under way.
        while (!fs::exists(runs_dir(home / "data") / "102" / "stdout.log") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(runs_dir(home / "data") / "102" / "stdout.log"));
        // Guards the point of the test: had a worker already reported, the kill would prove less
        // about surviving it.
        EXPECT_EQ(sc.completes(), 0u) << "the workers are still running";
        // The signal goes to the runner's whole process group, so the workers finish only if they
        // were started outside that group.
        ASSERT_TRUE(runner.child->kill_group(SIGKILL));
        auto st = runner.child->wait();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->signal, SIGKILL);
        // The child has been waited for; dropping it keeps the destructor from signalling and
        // waiting a second time.
        runner.child.reset();
    }
    ASSERT_TRUE(sc.wait_completes(3));
    for (int run : { 100, 101, 102 })
        EXPECT_EQ(slurp(runs_dir(home / "data") / std::to_string(run) / "done"), "succeeded") << run;

    // The fake cloud would grant every claim again with a new run id, so the refusal that a cloud
    // remembering the first runner would give is scripted here.
    for (int id : { 1, 2, 3 })
        sc.claim_replies.emplace(id, Reply::json(409, { { "error", "taken" } }));
    auto again = once();
    // Skipped events are no failure, so the exit code is 0 although nothing was launched.
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "launched=0 skipped=3 failed=0\n");
}

} // namespace
