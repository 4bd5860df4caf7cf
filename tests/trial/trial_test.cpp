// The local trial with its real parts: qv-fake-cloud --trial signed in to from qv-dispatch (its
// marketplace, the module package installed and run through the real installer, the calendar
// and the tasks); the trial's resources starting the Terminal tile's interface and every
// built-in workflow; an agent's "Run now" carried out by the real worker and the stand-in
// gateway; what the fake cloud holds kept in its state file across restarts; and
// scripts/run.sh --local keeping its home, and the cloud's state, between runs until --fresh.

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/env.h"
#include "core/process.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/dispatch_driver.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/paths.h"
#include "support/skip.h"
#include "support/temp_home.h"
#include "terminals/prose_host.h"

namespace qv::trial {
namespace {

    using namespace std::chrono_literals;
    namespace stdfs = std::filesystem;
    using nlohmann::json;

    // The cloud gets this pair on its command line as email:password and vora_login sends it
    // again, so both sides have to take it from here.
    constexpr const char* DEMO_EMAIL = "demo@quorvane.local";
    constexpr const char* DEMO_PASSWORD = "demo-password";

    // Calls the predicate about every 50 ms until it holds or the limit has passed. The predicate
    // may run many times, so it must stand repetition. The limit is looked at only between calls:
    // a predicate that blocks makes the wait longer.
    template<class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 20s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (pred())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        // One last look after the deadline, so that a condition which came true during the last
        // sleep still counts. With a limit of zero the predicate still runs once.
        return pred();
    }

    // qv-fake-cloud with the arguments run.sh gives it (and `more`); its base URL once it listens.
    class TrialCloud {
    public:
        // A program that cannot be started leaves m_child null and raises nothing here. url() then
        // waits out its limit and gives an empty string, which is why the tests assert on the URL
        // before they do anything else.
        explicit TrialCloud(std::vector<std::string> more = {})
        {
            proc::SpawnOptions o;
            o.program = qv::testing::program("qv-fake-cloud").string();
            o.args = { "--account", fmt::format("{}:{}", DEMO_EMAIL, DEMO_PASSWORD), "--trial" };
            o.args.insert(o.args.end(), more.begin(), more.end());
            // The callback holds `this`, so the object must stay where it was built; the mutex
            // member already rules out copying and moving it. Each line is appended whole, with
            // its newline put back, under the lock that url() and errors() take.
            o.on_line = [this](proc::Stream s, std::string line) {
                std::lock_guard lock(m_mutex);
                (s == proc::Stream::Stdout ? m_out : m_err) += line + "\n";
            };
            auto child = proc::spawn(std::move(o));
            if (child)
                m_child = std::move(*child);
        }
        ~TrialCloud()
        {
            // Asks the whole process group to end and gives the program up to 10 s to do so. The
            // wait matters to a test that starts a second cloud on the same state file: the first
            // should be gone before the next one reads it. Both results are dropped, as a
            // destructor has nobody to tell.
            if (m_child) {
                (void)m_child->kill_group(SIGTERM);
                (void)m_child->wait_for(10s);
            }
        }
        // The first line on standard output is taken as the port, so "41873" gives the loopback
        // URL with port 41873. The wait also ends when the child has exited, which saves the full
        // 20 s after a failed start; an empty string then means that there is no cloud to talk to.
        std::string url()
        {
            std::string port;
            eventually([&] {
                std::lock_guard lock(m_mutex);
                // Before a line has arrived find gives npos and substr an empty string. Lines are
                // added whole, so half a port number cannot be seen here.
                port = m_out.substr(0, m_out.find('\n'));
                // try_wait may fail, or report no exit yet; value_or folds the failure into "no
                // exit yet", so that only a known exit stops the wait early.
                return !port.empty() || (m_child && m_child->try_wait().value_or(std::nullopt));
            });
            return port.empty() ? "" : "http://127.0.0.1:" + port;
        }
        std::string errors()
        {
            // Returns a copy made under the lock: what the child has written so far, which may not
            // be all it will write.
            std::lock_guard lock(m_mutex);
            return m_err;
        }

    private:
        std::unique_ptr<proc::Child> m_child;
        std::mutex m_mutex;
        std::string m_out, m_err;
    };

    std::vector<std::string> base_env(const qv::testing::TempDir& home, const std::string& cloud)
    {
        // The home, data and config folders all lie under the temporary home, which keeps the real
        // user's files out of the test, and both service settings lead to the same cloud. PATH is
        // carried over from the machine, because tools such as node are looked up on it.
        return { "HOME=" + home.path().string(), "PATH=" + env::get("PATH").value_or("/usr/bin:/bin"),
            "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
            "VORA_BASE=" + cloud, "VORA_API_URL=" + cloud };
    }

    std::string day(int offset)
    {
        // Days are cut in UTC, not in local time: at 2027-01-02 15:00 UTC, day(-1) is "2027-01-01"
        // and day(2) is "2027-01-04". The cast back to seconds gives fmt a time point with a
        // whole-second clock reading to format.
        auto t = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(offset);
        return fmt::format("{:%F}", std::chrono::time_point_cast<std::chrono::seconds>(t));
    }

    // "YYYY-MM-DDTHH:MM:SSZ" in Unix seconds.
    std::optional<int64_t> unix_seconds(const json& stamp)
    {
        std::tm t {};
        char zone = 0;
        // All seven fields must be read and the last must be Z. A stamp with a fraction or an
        // offset is refused, since the character after the seconds is then '.' or '+'. A value
        // that is not a string, such as null for a missing time, gives nullopt too.
        if (!stamp.is_string()
            || std::sscanf(stamp.get<std::string>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.tm_year, &t.tm_mon,
                   &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec, &zone)
                != 7
            || zone != 'Z')
            return std::nullopt;
        // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0. timegm
        // reads the fields as UTC, whatever the machine's time zone: "2027-01-01T09:00:00Z" gives
        // 1798794000.
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return static_cast<int64_t>(::timegm(&t));
    }

    int64_t now_seconds()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Plain HTTP to the fake cloud, as a device signed in to it sends.
    class Http {
    public:
        // Status 0 with an empty body stands for a request that got no HTTP answer. parsed() does
        // not throw on bad JSON: it gives a discarded value, so a wrong body shows up as a failed
        // comparison.
        struct Answer {
            int status = 0;
            std::string body;
            json parsed() const { return json::parse(body, nullptr, false); }
        };
        explicit Http(const std::string& url)
            : m_client(url)
        {
        }
        // Any method other than GET and PUT goes out as POST. The default body is JSON null, so a
        // PUT without a body, such as the heartbeat, sends the text "null"; a GET sends none.
        Answer send(const std::string& method, const std::string& path, const json& body = nullptr)
        {
            // The fixed token stands in for a sign-in, so this client can be used as soon as the
            // cloud listens, without vora_login.
            httplib::Headers auth = { { "Authorization", std::string("Bearer ") + qv::testing::FakeCloud::DEFAULT_TOKEN } };
            httplib::Result r = method == "GET" ? m_client.Get(path, auth)
                : method == "PUT"               ? m_client.Put(path, auth, body.dump(), "application/json")
                                                : m_client.Post(path, auth, body.dump(), "application/json");
            // A failed Result holds no response to dereference, so it is turned into the status 0
            // answer first.
            return r ? Answer { r->status, r->body } : Answer {};
        }
        Answer get(const std::string& path) { return send("GET", path); }

    private:
        httplib::Client m_client;
    };

    TEST(TrialAccount, ItsMarketplaceModulesInstallAndRunAndItsCalendarAndTasksArrive)
    {
        // Declared before the driver, so that it is destroyed after it: the driver's process still
        // has its cloud while it ends.
        TrialCloud cloud;
        auto url = cloud.url();
        ASSERT_FALSE(url.empty()) << cloud.errors();
        qv::testing::TempDir home;
        qv::testing::DispatchDriver driver(base_env(home, url), { "--setup" });
        auto login = driver.call(
            "vora_login", { { "email", DEMO_EMAIL }, { "password", DEMO_PASSWORD }, { "remember", false } });
        ASSERT_TRUE(login.contains("ok")) << login.dump() << driver.stderr_text();

        // The marketplace: two modules, the first also offered as a package to download.
        auto listed = driver.call("qv_list_marketplace_modules", json::object());
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        auto modules = listed["ok"]["modules"];
        // Asserted before the elements are used: indexing a JSON array that is not const past its
        // end adds nulls instead of failing.
        ASSERT_EQ(modules.size(), 2u) << listed.dump();
        EXPECT_EQ(modules[0]["module_id"], "word-counter");
        EXPECT_EQ(modules[0]["installed"], false);
        ASSERT_TRUE(modules[0].contains("download_url")) << modules[0].dump();

        // Installed in the account, listed as installed, and its tool gives the real count.
        EXPECT_TRUE(driver.call("qv_install_module", { { "moduleId", "word-counter" } }).contains("ok"));
        auto installed = driver.call("qv_list_installed_modules", json::object());
        ASSERT_EQ(installed["ok"]["modules"].size(), 1u) << installed.dump();
        auto run = driver.call("qv_run_module",
            { { "moduleId", "word-counter" }, { "tool", "count_words" },
                { "inputs", { { "text", "three little words" } } } });
        ASSERT_TRUE(run.contains("ok")) << run.dump();
        // `outputs` is JSON kept as text, so the count is looked for as a piece of that text. The
        // search expects the compact form, with no space after the colon.
        EXPECT_NE(run["ok"]["outputs"].get<std::string>().find("\"words\":3"), std::string::npos) << run.dump();
        auto title = driver.call("qv_run_module",
            { { "moduleId", "title-case" }, { "tool", "title_case" }, { "inputs", { { "text", "a b" } } } });
        EXPECT_TRUE(title.contains("err")) << "a module not installed in the account does not run: " << title.dump();

        // The package goes through the real installer (checksums checked) and its program runs.
        auto local
            = driver.call("qv_module_install_url", { { "id", "word-counter" }, { "url", modules[0]["download_url"] } });
        // The package comes from the download_url that the marketplace listing gave, so this step
        // also proves that the listed address can be fetched.
        ASSERT_TRUE(local.contains("ok")) << local.dump() << driver.stderr_text();
        EXPECT_EQ(local["ok"]["verified_files"], json::array({ "installer.json", "bin/word-counter" })) << local.dump();
        auto counted = driver.call(
            "qv_module_call", { { "command", "word_counter_count" }, { "params", { { "text", "one two\nthree" } } } });
        ASSERT_TRUE(counted.contains("ok")) << counted.dump() << driver.stderr_text();
        // "one two\nthree" has three words and, with one newline, two lines. Its characters are 3
        // + 1 + 3 + 1 + 5 = 13, the space and the newline included.
        EXPECT_EQ(counted["ok"], json({ { "words", 3 }, { "lines", 2 }, { "characters", 13 } }));

        // A calendar with events today and tomorrow, and two tasks that a sync brings in.
        auto events = driver.call(
            "qv_calendar_list_events", { { "start", day(-1) + "T00:00:00" }, { "end", day(2) + "T00:00:00" } });
        // The window runs from the start of yesterday to the end of tomorrow in UTC days. On
        // 2027-01-02 that is 2027-01-01T00:00:00 to 2027-01-04T00:00:00.
        ASSERT_TRUE(events.contains("ok")) << events.dump();
        EXPECT_EQ(events["ok"].size(), 3u) << events.dump();
        auto synced = driver.call("qv_task_sync", { { "server", nullptr } });
        ASSERT_TRUE(synced.contains("ok")) << synced.dump() << driver.stderr_text();
        // The page is read only after the sync, which is what brings the tasks in. The names are
        // looked for in the dumped text, so the test does not depend on how the page is laid out.
        auto page = driver.call("qv_tasks_page", json::object()).dump();
        EXPECT_NE(page.find("Try the Marketplace: install Word Counter"), std::string::npos) << page;
        EXPECT_NE(page.find("Run a command in the Terminal"), std::string::npos) << page;

        auto ended = driver.finish();
        ASSERT_TRUE(ended && ended->success()) << driver.stderr_text();
    }

    // Has the script fill a folder inside `dir`, which must therefore outlive all use of the
    // returned path. A failure is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value; the path is returned even then.
    stdfs::path trial_resources(const qv::testing::TempDir& dir)
    {
        auto resources = dir / "resources";
        proc::SpawnOptions o;
        o.program = "sh";
        o.args = { (qv::testing::source_root() / "tests/stand_in_gateway/make-trial-resources.sh").string(),
            resources.string() };
        auto made = proc::run_capture(std::move(o), 60s);
        EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().message);
        return resources;
    }

    TEST(TrialResources, StartTheTerminalInterfaceAndEveryBuiltInWorkflow)
    {
        // The resources are to carry the machine's own node, which is asserted below, so a machine
        // without one cannot run this test.
        if (!qv::testing::node_program())
            QV_SKIP() << "no node on PATH";
        qv::testing::TempDir home;
        auto resources = trial_resources(home);
        ASSERT_TRUE(stdfs::exists(resources / "node")) << "the trial's resources carry the machine's node";
        // This test starts no cloud; the loopback address only fills the two settings that
        // base_env writes.
        auto env = base_env(home, "http://127.0.0.1:9");
        env.push_back("QV_RESOURCES_DIR=" + resources.string());
        qv::testing::DispatchDriver driver(env);

        // The dashboard's Terminal tile: the gateway's terminal interface, here the stand-in's.
        auto started = driver.call("qv_terminal_start", { { "shell", "qv-terminal" } });
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        std::string id = started["ok"];
        EXPECT_TRUE(driver.call("qv_terminal_write", { { "id", id }, { "input", "hello" } }).contains("ok"));
        // Each poll asks again from sequence 0 and its dump is added on, so the same output may
        // stand here many times. That does no harm, as only the presence of the reply counts, and
        // on failure the text shows all that was seen.
        std::string seen;
        EXPECT_TRUE(eventually([&] {
            seen += driver.call("qv_terminal_poll", { { "id", id }, { "sinceSeq", 0 } }).dump();
            return seen.find("tui got: hello") != std::string::npos;
        })) << seen;

        (void)driver.finish();

        // Every built-in workflow is found and runs to its end (in this process: a workflow shares
        // its parent's standard input, which is the command driver's request pipe).
        env::set("QV_RESOURCES_DIR", resources.string());
        {
            // The callback does nothing because the output is fetched with poll below.
            prose_host::ProseSessions workflows(system_clock(), [](std::string_view, const Json&) {});
            for (const auto& e : prose_host::prose_examples()) {
                SCOPED_TRACE(e.file);
                auto r = workflows.run(e.file, "look around");
                ASSERT_TRUE(r) << r.error().message;
                std::string out;
                EXPECT_TRUE(eventually([&] {
                    // A poll that fails counts as "not yet" and is tried again until the limit,
                    // rather than ending the test at once.
                    auto p = workflows.poll(r->session_id, 0);
                    if (!p)
                        return false;
                    // Every poll starts at sequence 0 and returns the earlier chunks again, so the
                    // text is built anew each time. `out` and the status checked below then come
                    // from the same poll.
                    out.clear();
                    for (const auto& c : p->chunks)
                        out += c.data + "\n";
                    return p->finished && p->status == "complete"
                        && out.find("Workflow finished.") != std::string::npos;
                })) << out;
                EXPECT_NE(out.find(e.name + " (a stand-in run on this machine)"), std::string::npos) << out;
            }
        }
        // The variable belongs to the whole test process, so it is taken back for the tests that
        // follow. The block above has ended by now, so the sessions were destroyed while it was
        // still set.
        env::unset("QV_RESOURCES_DIR");
    }

    // An agent's "Run now" from the desktop's commands in the trial: the real worker starts on
    // the run, calls the trial's companion client, and the run ends in the cloud, with the
    // stand-in gateway's answer, or while no gateway listens as failed with the reason. Each
    // run was stamped with the time it started.
    TEST(TrialAgentRun, RunNowEndsWithTheGatewaysAnswerOrFailsWithTheReason)
    {
        if (!qv::testing::node_program())
            QV_SKIP() << "no node on PATH";
        TrialCloud cloud;
        auto url = cloud.url();
        ASSERT_FALSE(url.empty()) << cloud.errors();
        qv::testing::TempDir home;
        auto resources = trial_resources(home);
        auto env = base_env(home, url);
        env.push_back("QV_RESOURCES_DIR=" + resources.string());
        qv::testing::DispatchDriver driver(env, { "--setup" });
        auto login = driver.call(
            "vora_login", { { "email", DEMO_EMAIL }, { "password", DEMO_PASSWORD }, { "remember", false } });
        ASSERT_TRUE(login.contains("ok")) << login.dump() << driver.stderr_text();
        auto created = driver.call(
            "qv_agent_task_create", { { "args", { { "name", "Morning digest" }, { "prompt", "Summarise the day" } } } });
        ASSERT_TRUE(created.contains("ok")) << created.dump();
        int64_t task = created["ok"]["id"];

        // Run now, then follow the run list as the Agents page does until the run has ended.
        auto run_to_end = [&]() -> json {
            // When the start is refused the answer itself is returned. It has no "status", so the
            // caller's ASSERT fails and prints the reason.
            auto started = driver.call("qv_agent_run_now", { { "taskId", task } });
            if (!started.contains("ok"))
                return started;
            auto id = started["ok"]["run_id"];
            json run;
            eventually(
                [&] {
                    auto listed = driver.call("qv_agent_run_list", { { "args", { { "limit", 50 } } } });
                    // An answer without "ok" or without "runs" falls back to an empty list, so a
                    // failed listing only leads to another poll. `run` keeps the last state seen.
                    for (const auto& r : listed.value("ok", json::object()).value("runs", json::array()))
                        if (r["id"] == id)
                            run = r;
                    // `run` is null until the id has shown up in a listing; the object check comes
                    // first so that null is not taken for an ended run. Any status other than
                    // "running" counts as the end.
                    return run.is_object() && run["status"] != "running";
                },
                60s);
            // If the run did not show up within 60 s, `run` is still null and this assignment
            // makes it an object that holds only run_dir. The caller's check for "status" then
            // fails.
            run["run_dir"] = started["ok"]["run_dir"];
            return run;
        };
        // Ten minutes either way is wide enough for a slow machine, yet tells a real start time
        // from a missing one or one that is hours off through a time zone.
        auto started_now = [](const json& run) {
            auto started = unix_seconds(run["started_at"]);
            return started && std::abs(*started - now_seconds()) < 600;
        };
        // Reads the file that the run leaves in its folder, whole and unchanged, so a trailing
        // newline would fail the comparison. A file that cannot be opened gives an empty string.
        auto done = [](const json& run) {
            std::ifstream in(stdfs::path(run["run_dir"].get<std::string>()) / "done");
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };

        // The first run is meant to fail because nothing listens on this port. A listener left
        // from elsewhere would change that result, so the test stops here with a clear message.
        ASSERT_FALSE(qv::testing::loopback_port_open(28789)) << "something else listens on the gateway port";
        auto failed = run_to_end();
        ASSERT_TRUE(failed.contains("status")) << failed.dump() << driver.stderr_text();
        EXPECT_EQ(failed["status"], "failed") << failed.dump();
        EXPECT_NE(failed.value("error", "").find("qvane: could not reach the gateway at http://127.0.0.1:28789"),
            std::string::npos)
            << failed.dump();
        EXPECT_TRUE(started_now(failed)) << failed.dump();
        EXPECT_EQ(done(failed), "failed");

        // Started only after the failed run has been checked; from here on the same task is
        // expected to succeed.
        auto gateway = driver.call("start_gateway_after_login", json::object());
        ASSERT_TRUE(gateway.contains("ok")) << gateway.dump() << driver.stderr_text();
        // A run is claimed for the second it starts: the next one starts in another.
        std::this_thread::sleep_for(1100ms);
        // The pause of 1100 ms is longer than a second, so the second in which this run starts
        // differs from the last: 10.95 s becomes 12.05 s. The cloud answers 409 to a second claim
        // for the same task and time, as the restart test below shows.
        auto answered = run_to_end();
        ASSERT_TRUE(answered.contains("status")) << answered.dump() << driver.stderr_text();
        const std::string answer = "Stand-in answer to \"Summarise the day\": the local trial asks no model.";
        EXPECT_EQ(answered["status"], "succeeded") << answered.dump();
        EXPECT_EQ(answered["summary"], answer) << answered.dump();
        EXPECT_EQ(answered["exit_code"], 0);
        EXPECT_TRUE(started_now(answered)) << answered.dump();
        // These are optionals, and an empty one sorts before any value. A missing finished_at
        // therefore fails here, while a missing started_at would pass and is caught by the check
        // above.
        EXPECT_LE(unix_seconds(answered["started_at"]), unix_seconds(answered["finished_at"])) << answered.dump();
        EXPECT_EQ(done(answered), "succeeded");
        auto detail = driver.call("qv_agent_artifact_detail", { { "runId", answered["id"] } });
        ASSERT_TRUE(detail.contains("ok")) << detail.dump();
        EXPECT_EQ(detail["ok"]["content"], answer);

        auto ended = driver.finish();
        EXPECT_TRUE(ended && ended->success()) << driver.stderr_text();
        // The test asserts at its start that this port is free, so it waits for the gateway to let
        // go of it before the next run.
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed());
    }

    // Each store of the trial's cloud, changed once, answers the same after a restart on the same
    // state file; a claim made before is still made, and new ids go on after the kept ones.
    TEST(TrialCloudState, EveryStoreIsKeptAcrossARestart)
    {
        qv::testing::TempDir dir;
        const std::vector<std::string> args = { "--state", (dir / "fake-cloud-state.json").string() };
        // The order matters: `before` is filled in this order, and the needles further down name
        // their path by its position.
        const std::vector<std::string> reads = { "/v1/modules/installed", "/v1/agent-tasks", "/v1/agent-runs",
            "/v1/users/me/workspace/notes/n1", "/v1/users/me/workspace/poll?since_event_id=0",
            "/v1/users/me/desktops/desk-1/paired-devices", "/v1/calendars/events", "/v1/tasks" };
        // The same body is sent before and after the restart. Task 1 is the first agent made
        // below, and the second claim for the same time must be refused.
        const json claim = { { "task_id", 1 }, { "scheduled_for", "2027-01-01T09:00:00Z" }, { "claimed_by", "d" } };
        std::vector<std::string> before;
        // Download addresses name the port, which is new at each start.
        auto read = [&](Http& http, const std::string& url, const std::string& path) {
            auto body = http.get(path).body;
            // Replaces every occurrence. The loop ends because the replacement does not contain
            // the URL; an empty URL would match forever, so the callers assert that it is not
            // empty first.
            for (size_t at; (at = body.find(url)) != std::string::npos;)
                body.replace(at, url.size(), "<cloud>");
            return body;
        };
        {
            // Lives only in this block. Its destructor ends the program before the second cloud
            // starts on the same file.
            TrialCloud cloud(args);
            auto url = cloud.url();
            ASSERT_FALSE(url.empty()) << cloud.errors();
            Http http(url);
            EXPECT_EQ(http.send("POST", "/v1/modules/install", { { "module_id", "word-counter" } }).status, 200);
            EXPECT_EQ(http.send("POST", "/v1/agent-tasks", { { "name", "Kept agent" }, { "prompt", "p" } }).parsed()["id"], 1);
            auto run = http.send("POST", "/v1/agent-runs/claim", claim).parsed()["run_id"];
            // The id becomes part of the next path, so the test stops here if the claim gave none.
            ASSERT_TRUE(run.is_number_integer());
            http.send("POST", fmt::format("/v1/agent-runs/{}/complete", run.get<int64_t>()),
                { { "status", "succeeded" }, { "summary", "kept run" } });
            http.send("PUT", "/v1/users/me/workspace/notes/n1/body", { { "text", "kept note" } });
            http.send("PUT", "/v1/users/me/desktops/desk-1", { { "name", "Desk" } });
            http.send("POST", "/v1/users/me/desktops/desk-1/paired-devices", { { "device_id", "phone-1" } });
            http.send("POST", "/v1/calendars/events",
                { { "title", "Kept event" }, { "start_at", "2027-01-02T09:00:00" }, { "end_at", "2027-01-02T10:00:00" } });
            http.send("PUT", "/v1/tasks/kept-task", { { "name", "Kept task" }, { "completed", false } });
            for (const auto& path : reads)
                before.push_back(read(http, url, path));
            // Shows that each change really reached its store. Without this, two equally empty
            // answers would pass the comparison after the restart.
            for (const auto& [i, needle] : std::vector<std::pair<size_t, std::string>> { { 0, "word-counter" },
                     { 1, "Kept agent" }, { 2, "kept run" }, { 3, "kept note" }, { 4, "body" }, { 5, "phone-1" },
                     { 6, "Kept event" }, { 7, "Kept task" } })
                EXPECT_NE(before[i].find(needle), std::string::npos) << reads[i] << ": " << before[i];
        }
        TrialCloud again(args);
        auto url = again.url();
        ASSERT_FALSE(url.empty()) << again.errors();
        Http http(url);
        // Compared before the requests below, which change the stores again.
        for (size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(read(http, url, reads[i]), before[i]) << reads[i];
        EXPECT_EQ(http.send("PUT", "/v1/users/me/desktops/desk-1/heartbeat").status, 200) << "the desktop is known";
        EXPECT_EQ(http.send("POST", "/v1/agent-runs/claim", claim).status, 409);
        // The first life gave out id 1, so 2 shows that the counter was kept as well as the
        // agents; a counter that began again would give 1.
        EXPECT_EQ(http.send("POST", "/v1/agent-tasks", { { "name", "Next" }, { "prompt", "p" } }).parsed()["id"], 2);
        // A state file that could not be read would have left a line here, as the next test shows.
        EXPECT_EQ(again.errors(), "");
    }

    // A state file that cannot be read is moved aside with its bytes, a line says so, and the
    // trial starts with its own account alone (also when part of the file could be taken); the
    // next change writes a whole new state file.
    TEST(TrialCloudState, AFileThatCannotBeReadIsKeptAsideAndTheTrialStartsAfresh)
    {
        // The first two cases fail as JSON text. The third parses, and its module list is well
        // formed, but the workspace events are a number: it checks that the good part is not kept
        // when another part is refused.
        struct Case {
            const char* what;
            std::string bytes;
        } cases[] = {
            { "not JSON", R"({"agent": {"tasks": [)" },
            { "not UTF-8", "{\"tasks\": \"\xff\"}" },
            { "a store's part of the wrong form", R"({"trial_modules": ["word-counter"], "workspace": {"events": 5}})" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            qv::testing::TempDir dir;
            auto state = dir / "fake-cloud-state.json";
            std::ofstream(state, std::ios::binary) << c.bytes;
            TrialCloud cloud({ "--state", state.string() });
            auto url = cloud.url();
            ASSERT_FALSE(url.empty()) << cloud.errors();

            std::vector<stdfs::path> aside;
            for (const auto& entry : stdfs::directory_iterator(dir.path()))
                if (entry.path().filename().string().starts_with("fake-cloud-state.json.broken-"))
                    aside.push_back(entry.path());
            // Nothing waits between the port being printed and this look at the folder, so the
            // cloud has to move the file aside before it announces its port.
            ASSERT_EQ(aside.size(), 1u);
            std::ifstream in(aside[0], std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.bytes);
            // Starting afresh does not write a new file by itself; one appears only with the
            // install below.
            EXPECT_FALSE(stdfs::exists(state));
            auto errors = cloud.errors();
            EXPECT_NE(errors.find(fmt::format("qv-fake-cloud: {} could not be read (", state.string())), std::string::npos)
                << errors;
            EXPECT_NE(errors.find(fmt::format("it is kept as {}, and the trial starts afresh", aside[0].string())),
                std::string::npos)
                << errors;

            Http http(url);
            // In the third case the file named word-counter as installed. The empty list shows
            // that nothing of it was taken over.
            EXPECT_EQ(http.get("/v1/modules/installed").parsed()["modules"], json::array());
            EXPECT_EQ(http.get("/v1/tasks").parsed().size(), 2u) << "the trial's own two tasks";
            EXPECT_EQ(http.send("POST", "/v1/modules/install", { { "module_id", "title-case" } }).status, 200);
            // Read straight after the answer, without a wait, so the cloud must have saved the
            // change by the time it replies.
            std::ifstream saved(state);
            auto doc = json::parse(saved, nullptr, false);
            EXPECT_EQ(doc.value("trial_modules", json()), json::array({ "title-case" })) << doc.dump();
            // Only the modules were changed, yet the tasks are in the file too: a save writes all
            // stores, not just the one that was touched.
            EXPECT_EQ(doc.value("tasks", json()).size(), 2u) << doc.dump();
        }
    }

    // scripts/run.sh --local with a build folder of its own: the fake cloud from the build, and a
    // stand-in for the desktop program.
    class TrialHome : public ::testing::Test {
    protected:
        // The keyring part needs these programs, so the tests are skipped where `command -v` does
        // not find one of them.
        void SetUp() override
        {
            for (const char* tool : { "dbus-run-session", "gnome-keyring-daemon", "secret-tool" })
                if (!proc::run_capture({ .program = "sh", .args = { "-c", fmt::format("command -v {}", tool) } }, 10s)
                         .value_or(proc::Output {})
                         .status.success())
                    QV_SKIP() << "no " << tool;
            stdfs::create_directories(build / "bin");
            stdfs::create_symlink(qv::testing::program("qv-fake-cloud"), build / "bin" / "qv-fake-cloud");
        }
        void desktop_program(const std::string& script)
        {
            // The stream is a temporary that closes at the end of the statement, so the script is
            // complete before it is made executable and run. A second call replaces the earlier
            // script.
            std::ofstream(build / "bin" / "quorvane") << script;
            stdfs::permissions(build / "bin" / "quorvane", stdfs::perms::owner_all);
        }
        // Its standard output.
        std::string run(std::vector<std::string> args, std::map<std::string, std::string> more = {})
        {
            // A value that the caller gives in `more` wins over the defaults below, because map
            // insert leaves a key that is present alone. The local home lies in `dir`: runs within
            // one test share it, and each test has its own.
            proc::SpawnOptions o;
            o.program = (qv::testing::source_root() / "scripts/run.sh").string();
            o.args = std::move(args);
            // A display is named so that the session starts none: the stand-in draws nothing.
            more.insert({ { "QV_RUN_SKIP_BUILD", "1" }, { "QV_BUILD_DIR", build.string() },
                { "QV_LOCAL_HOME", (dir / "local-home").string() }, { "DISPLAY", ":none" } });
            o.env = env::child_environment(more, { "QV_IN_TEST_SESSION", "QV_TEST_SESSION_DATA", "XDG_DATA_HOME" });
            auto out = proc::run_capture(std::move(o), 120s);
            EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
            // A run that could not be started gives an empty string beside the recorded failure,
            // so callers see no output at all.
            return out ? out->stdout_text : "";
        }

        // Must stay above `build`, whose initialiser uses it: members are set up in the order of
        // their declaration.
        qv::testing::TempDir dir;
        stdfs::path build = dir / "build";
    };

    // The stand-in desktop program reports what the last run left in the trial home and in its
    // keyring, then leaves its own marks.
    TEST_F(TrialHome, StaysBetweenRunsUntilFresh)
    {
        {
            // The script reports first and leaves its mark and secret afterwards. The other way
            // round it would find its own traces and say "kept" on the very first run.
            std::ostringstream probe;
            probe << "#!/bin/sh\n"
                     "[ -f \"$XDG_DATA_HOME/probe/mark\" ] && echo 'probe: mark kept' || echo 'probe: no mark'\n"
                     "secret-tool lookup qv-probe trial >/dev/null 2>&1 && echo 'probe: secret kept' || echo 'probe: "
                     "no secret'\n"
                     "[ -x \"$QV_RESOURCES_DIR/node\" ] && [ -d \"$QV_RESOURCES_DIR/prose-library/workflows\" ] && "
                     "echo 'probe: resources'\n"
                     "mkdir -p \"$XDG_DATA_HOME/probe\" && touch \"$XDG_DATA_HOME/probe/mark\"\n"
                     "printf kept | secret-tool store --label=probe qv-probe trial\n";
            desktop_program(probe.str());
        }
        // The whole standard output is compared, so a line that run.sh itself printed there would
        // fail the test. The third run must look like the first, with the resources still in
        // place.
        EXPECT_EQ(run({ "--local" }), "probe: no mark\nprobe: no secret\nprobe: resources\n");
        EXPECT_EQ(run({ "--local" }), "probe: mark kept\nprobe: secret kept\nprobe: resources\n");
        EXPECT_EQ(run({ "--local", "--fresh" }), "probe: no mark\nprobe: no secret\nprobe: resources\n");
    }

    // The desktop's own commands (qv-dispatch in the stand-in's place) in three runs: a module
    // installed and an agent created in the first are there in the second, and gone after --fresh.
    TEST_F(TrialHome, TheFakeCloudKeepsInstallsAndAgentsUntilFresh)
    {
        stdfs::create_symlink(qv::testing::program("qv-dispatch"), build / "bin" / "qv-dispatch");
        // The script finds qv-dispatch beside itself through $0 and feeds it the calls from a
        // file, whose end also ends the requests. With exec, the program takes the shell's place
        // and its exit status is the one reported.
        desktop_program("#!/bin/sh\nexec \"$(dirname \"$0\")/qv-dispatch\" < \"$QV_PROBE_CALLS\"\n");
        auto calls = dir / "calls";
        // Signs in, lists the installed modules and the agents, then makes `more` calls.
        auto session = [&](std::vector<json> more, std::vector<std::string> args) {
            {
                // The inner block closes the file, and so flushes it, before run() starts the
                // program that reads it.
                std::ofstream out(calls);
                // These three calls come first in each session, so answers 0, 1 and 2 are the
                // sign-in, the modules and the agents; those to `more` start at 3. dump() without
                // an indent keeps each call on one line.
                std::vector<json> all = { { { "cmd", "vora_login" },
                                              { "args",
                                                  { { "email", DEMO_EMAIL }, { "password", DEMO_PASSWORD },
                                                      { "remember", false } } } },
                    { { "cmd", "qv_list_installed_modules" }, { "args", json::object() } },
                    { { "cmd", "qv_agent_task_list" }, { "args", json::object() } } };
                all.insert(all.end(), more.begin(), more.end());
                for (const auto& c : all)
                    out << c.dump() << "\n";
            }
            std::vector<json> answers;
            std::istringstream lines(run(std::move(args), { { "QV_PROBE_CALLS", calls.string() } }));
            // A line that is not JSON becomes a discarded value and still counts as an answer, so
            // the size checks below also catch stray output.
            for (std::string line; std::getline(lines, line);)
                answers.push_back(json::parse(line, nullptr, false));
            return answers;
        };
        // Takes a list directly under "ok", in the form the agents come in. An answer without "ok"
        // gives an empty list.
        auto names = [](const json& listed, const char* key) {
            std::vector<std::string> out;
            for (const auto& item : listed.value("ok", json::array()))
                out.push_back(item.value(key, ""));
            return out;
        };
        using Names = std::vector<std::string>;

        auto first = session({ { { "cmd", "qv_install_module" }, { "args", { { "moduleId", "word-counter" } } } },
                                 { { "cmd", "qv_agent_task_create" },
                                     { "args",
                                         { { "args", { { "name", "Kept agent" }, { "prompt", "Summarise the day" } } } } } } },
            { "--local" });
        // Three fixed calls and two more. The lists are asked for before the install and the
        // create, so in this first session they must still be empty.
        ASSERT_EQ(first.size(), 5u);
        ASSERT_TRUE(first[0].contains("ok")) << first[0].dump();
        EXPECT_EQ(first[1]["ok"]["modules"], json::array());
        EXPECT_EQ(names(first[2], "name"), Names {});
        EXPECT_TRUE(first[3].contains("ok")) << first[3].dump();
        EXPECT_TRUE(first[4].contains("ok")) << first[4].dump();
        auto state = dir / "local-home" / "fake-cloud-state.json";
        EXPECT_TRUE(stdfs::is_regular_file(state));
        // The mode must be exactly 0600: readable and writable by the owner, and closed to group
        // and others.
        EXPECT_EQ(stdfs::status(state).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);

        auto second = session({}, { "--local" });
        ASSERT_EQ(second.size(), 3u);
        // The modules lie one level deeper, under "ok" and "modules", so they are wrapped again in
        // the form that names() reads.
        EXPECT_EQ(names({ { "ok", second[1]["ok"]["modules"] } }, "module_id"), Names { "word-counter" }) << second[1].dump();
        EXPECT_EQ(names(second[2], "name"), Names { "Kept agent" }) << second[2].dump();

        // The same three calls as in the second session; only --fresh differs, so the empty lists
        // are its doing.
        auto fresh = session({}, { "--local", "--fresh" });
        ASSERT_EQ(fresh.size(), 3u);
        EXPECT_EQ(fresh[1]["ok"]["modules"], json::array()) << fresh[1].dump();
        EXPECT_EQ(names(fresh[2], "name"), Names {}) << fresh[2].dump();
    }

} // namespace
} // namespace qv::trial
