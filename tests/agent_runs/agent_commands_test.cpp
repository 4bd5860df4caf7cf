/*
 * Runs the agent task, run, artifact and quota commands against an in-process fake cloud, with a
 * temporary home directory and a small recording program as the worker. The fixture points the
 * environment at these before each test, and the commands pick it up when they are called. Tests
 * then look at three things: the command's result or error code, the requests the cloud received,
 * and the files left in the run directory. Replies set with on() stay in force, while those from
 * enqueue() serve one request each. Runner detection is tested apart from the cloud, on a made-up
 * proc tree.
 */
#include "agent_runs/agent_commands.h"
#include "tasks/data_dir.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent_client/device_id.h"
#include "agent_client/launch.h"
#include "agent_runs/scheduler.h"
#include "core/args.h"
#include "core/env.h"
#include "core/resources.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::agent_runs {
namespace {

namespace stdfs = std::filesystem;
using qv::testing::FakeCloud;
using qv::testing::Reply;

// Polls for up to 1000 * 10 ms, about ten seconds, because the worker is a separate process and
// finishes in its own time.
bool wait_file(const stdfs::path& p)
{
    for (int i = 0; i < 1000; ++i) {
        if (stdfs::exists(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class AgentCommands : public ::testing::Test {
protected:
    // Runs after the members are built, so the client already exists when these variables are set.
    // That works because the client looks up address and token at each use, which the signed-out
    // test also relies on.
    void SetUp() override
    {
        // Cleared first, so that values from the developer's own shell cannot steer the test to
        // other directories or another cloud.
        for (const char* v : { "XDG_DATA_HOME", "VORA_URL", "BRENMOOR_VORA_URL", RESOURCES_DIR_ENV })
            env::unset(v);
        env::set("VORA_API_KEY", "tok-a");
        // The trailing slash is deliberate: requests must still arrive under /v1/ without a
        // doubled slash, and meta.json must keep the address as given.
        env::set("VORA_BASE", cloud.base_url() + "/v1/");
        env::set("QV_DEVICE_ID", "qv-test-device");
        env::set("QV_AGENT_WORKER", qv::testing::program("qv-stand-in-agent-worker").string());
    }
    void TearDown() override
    {
        // The environment belongs to the whole process, so what a test sets would leak into the
        // next one. QV_STAND_IN_REPORT is listed although SetUp does not set it, because one test
        // does.
        for (const char* v : { "VORA_API_KEY", "VORA_BASE", "QV_DEVICE_ID", "QV_AGENT_WORKER", "QV_STAND_IN_REPORT" })
            env::unset(v);
    }
    // Expects a failure and returns its record. On an unexpected success it returns an empty
    // record instead of reading an error that is not there, so the caller's comparisons fail
    // normally.
    static tasks::TaskCommandError err(const auto& r)
    {
        EXPECT_FALSE(r);
        return r ? tasks::TaskCommandError {} : tasks::command_error_record(r.error());
    }
    // Returns 0 if creation fails, after recording the failure. The local id is looked for later
    // in the run's meta.json.
    int64_t make_task(const std::string& name = "Digest")
    {
        AgentTaskCreateArgs a;
        a.name = name;
        a.prompt = "Summarise";
        a.model_id = "m-1";
        a.local_id = "loc-1";
        auto t = task_create(client, a);
        EXPECT_TRUE(t) << t.error().message;
        return t ? t->id : 0;
    }
    qv::testing::TempHome home;
    FakeCloud cloud;
    qv::cloud::Client client = qv::testing::account_client();
};

TEST_F(AgentCommands, SignedOutNothingReachesTheCloud)
{
    env::unset("VORA_API_KEY");
    const std::string login = "no VORA session token: not logged in. Sign in from the Tasks page first.";
    // Left blank on purpose: the sign-in check must come before the argument checks, so the answer
    // is not_logged_in and not invalid_name.
    AgentTaskCreateArgs blank_name;
    for (const auto& e : { err(task_list(client)), err(task_create(client, blank_name)), err(task_update(client, {})),
             err(task_delete(client, 1)), err(run_now(client, 1)), err(run_list(client, {})), err(run_acknowledge(client, 1)),
             err(storage_quota(client)) }) {
        EXPECT_EQ(e.code, "not_logged_in");
        EXPECT_EQ(e.message, login);
    }
    // These two commands answer with their own code and a shorter message than the ones above, so
    // callers cannot match on a single code.
    for (const auto& e : { err(pending_artifacts(client)), err(artifact_detail(client, 1)) }) {
        EXPECT_EQ(e.code, "not_signed_in");
        EXPECT_EQ(e.message, "not logged in");
    }
    // Being signed out is found out locally, before any request is made.
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AgentCommands, CreateChecksAndNormalises)
{
    AgentTaskCreateArgs a;
    a.name = "   ";
    // The name is checked before the prompt: both are unusable here, and the name's error is the
    // one returned.
    EXPECT_EQ(err(task_create(client, a)).code, "invalid_name");
    a.name = "  Morning digest ";
    a.prompt = " \n\t";
    auto e = err(task_create(client, a));
    EXPECT_EQ(e.code, "invalid_prompt");
    EXPECT_EQ(e.message, "the task needs a prompt");
    // Refused arguments must not cost a request.
    EXPECT_TRUE(cloud.requests().empty());

    // Surrounding spaces in the prompt are part of what the user wrote and are sent unchanged,
    // while name and tool_execution are trimmed and the latter lower-cased. A blank description is
    // left out, and a blank priority becomes "medium".
    a.prompt = "  keep my spaces ";
    a.tool_execution = " Client ";
    a.description = "  ";
    a.priority = "";
    auto t = task_create(client, a);
    ASSERT_TRUE(t) << t.error().message;
    auto body = cloud.requests("POST", "/v1/agent-tasks").at(0).body;
    // Compared as text, so the order of the keys and the absence of unset fields are checked too.
    EXPECT_EQ(body, R"({"name":"Morning digest","prompt":"  keep my spaces ","tool_execution":"client","notify":"workspace","priority":"medium","enabled":true})");
    EXPECT_EQ(t->name, "Morning digest");

    AgentTaskUpdateArgs u;
    u.task_id = t->id;
    // With nothing but the id set, the update still goes out, with an empty object as its body.
    ASSERT_TRUE(task_update(client, u));
    u.priority = "HIGH ";
    // Unlike creation, an update does not refuse a blank name: it is trimmed and sent as "".
    u.name = "  ";
    ASSERT_TRUE(task_update(client, u));
    auto patches = cloud.requests("PATCH", "/v1/agent-tasks/" + std::to_string(t->id));
    EXPECT_EQ(patches.at(0).body, "{}");
    EXPECT_EQ(patches.at(1).body, R"({"name":"","priority":"high"})");

    auto list = task_list(client);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(task_delete(client, t->id), true);
    // The task is already gone, so a second delete is an error and not a silent success; the
    // update below fails for the same reason.
    EXPECT_EQ(err(task_delete(client, t->id)).code, "delete_failed");
    EXPECT_EQ(err(task_update(client, u)).code, "update_failed");
}

TEST_F(AgentCommands, ArgumentRecords)
{
    // Decodes a record as the command layer receives it, nested under "args". The error has to
    // name the absent field.
    auto missing = ArgDecoder("qv_agent_task_create", Json { { "args", { { "prompt", "p" } } } }).record<AgentTaskCreateArgs>("args");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing field `name`"), std::string::npos) << missing.error().message;
    // A number given as a string is refused, not converted.
    auto wrong = ArgDecoder("qv_agent_run_list", Json { { "args", { { "limit", "5" } } } }).record<AgentRunListArgs>("args");
    ASSERT_FALSE(wrong);
    auto empty = ArgDecoder("qv_agent_run_list", Json { { "args", Json::object() } }).record<AgentRunListArgs>("args");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->task_id);
    EXPECT_FALSE(empty->limit);
    // An explicit null counts as not given, so enabled stays unset rather than becoming false.
    auto update = ArgDecoder("qv_agent_task_update", Json { { "args", { { "task_id", 4 }, { "enabled", nullptr } } } })
                      .record<AgentTaskUpdateArgs>("args");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->task_id, 4);
    EXPECT_FALSE(update->enabled);
}

TEST_F(AgentCommands, RunNowLaunchesAndTheListFollowsIt)
{
    // Must be set before the launch, since the worker reads it from the environment it inherits.
    // Without it the worker would report success and the run would not stay open in the cloud.
    env::set("QV_STAND_IN_REPORT", "0");
    auto id = make_task();
    auto run = run_now(client, id);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE(run->claimed_by_other_device);
    auto claim = cloud.requests("POST", "/v1/agent-runs/claim").at(0).json();
    EXPECT_EQ(claim["claimed_by"], "qv-test-device");
    // A run started by hand has no calendar event, so the claim carries null and the current time
    // in UTC.
    EXPECT_TRUE(claim["event_id"].is_null());
    EXPECT_TRUE(claim["scheduled_for"].get<std::string>().ends_with("Z"));
    // Waits for the marker before listing, because pending_local depends on the worker having
    // finished on this machine.
    ASSERT_TRUE(wait_file(stdfs::path(run->run_dir) / "done"));
    auto meta = agent_client::parse_meta_json(std::string(std::istreambuf_iterator<char>(std::ifstream(stdfs::path(run->run_dir) / "meta.json").rdbuf()), {}));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->task_local_id, "loc-1");
    EXPECT_EQ(meta->base_url, cloud.base_url() + "/v1/");

    // Finished here, still running in the cloud: pending_local.
    auto listed = run_list(client, { std::nullopt, 50 });
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->runs.size(), 1u);
    EXPECT_EQ(listed->pending_local, std::vector<int64_t> { run->run_id });
    EXPECT_EQ(cloud.requests("GET", "/v1/agent-runs").back().query, "limit=50");
    // With neither filter nor limit there is no query string at all, rather than a default limit.
    run_list(client, {});
    EXPECT_EQ(cloud.requests("GET", "/v1/agent-runs").back().query, "");

    EXPECT_EQ(run_acknowledge(client, run->run_id), true);
    EXPECT_EQ(err(run_acknowledge(client, 99999)).code, "acknowledge_failed");
}

TEST_F(AgentCommands, RunNowFailures)
{
    // The task is fetched before anything is claimed, so an unknown id ends here.
    EXPECT_EQ(err(run_now(client, 404)).code, "task_fetch_failed");
    auto id = make_task();
    cloud.enqueue("POST", "/v1/agent-runs/claim", Reply::json(409, { { "detail", "taken" } }));
    auto taken = err(run_now(client, id));
    EXPECT_EQ(taken.code, "already_claimed");
    EXPECT_EQ(taken.message, "another device already claimed this run");
    // The run directory is made only after a successful claim; a lost claim leaves nothing on
    // disk.
    EXPECT_FALSE(stdfs::exists(qv::tasks::tasks_data_dir() / "runs"));
    cloud.enqueue("POST", "/v1/agent-runs/claim", Reply::text(503, "busy"));
    EXPECT_EQ(err(run_now(client, id)).message, "claim run rejected (HTTP 503): busy");

    // The worker is missing: the command fails and the claimed run is closed as failed.
    env::set("QV_AGENT_WORKER", (home / "nowhere").string());
    auto failed = err(run_now(client, id));
    EXPECT_EQ(failed.code, "launch_failed");
    EXPECT_EQ(failed.message, "QV_AGENT_WORKER is set but does not point to a file: " + (home / "nowhere").string());
    auto runs = run_list(client, {});
    ASSERT_TRUE(runs);
    // Exactly one run exists, because the two refused claims above were answered from the queue
    // and created none.
    ASSERT_EQ(runs->runs.size(), 1u);
    EXPECT_EQ(runs->runs[0].status, "failed");
    // The cloud gets the same message the caller got, behind a prefix, so other devices can see
    // why the run failed.
    EXPECT_EQ(runs->runs[0].error, "launch failed: " + failed.message);

    // No device id: nothing is claimed under a made-up one.
    env::unset("QV_DEVICE_ID");
    // With QV_DEVICE_ID gone the id has to be computed by hashing, which is made to fail here. The
    // switch is turned back right after the one call so that it does not affect later tests.
    agent_client::fail_hashing_for_tests();
    auto claims = cloud.count("POST", "/v1/agent-runs/claim");
    auto no_id = err(run_now(client, id));
    agent_client::fail_hashing_for_tests(false);
    EXPECT_EQ(no_id.code, "claim_failed");
    EXPECT_EQ(no_id.message, "device id: SipHash-1-3 is not available from the crypto library");
    // Compared with the count taken before the call, as earlier steps in this test did send
    // claims.
    EXPECT_EQ(cloud.count("POST", "/v1/agent-runs/claim"), claims);
}

TEST_F(AgentCommands, PendingArtifactsAndDetail)
{
    auto id = make_task("Named");
    // Builds a run from shared defaults; update() lets the extra members replace them, as run 5
    // does with task_id.
    auto run = [](int64_t rid, std::string status, Json extra) {
        Json r = { { "id", rid }, { "task_id", 1 }, { "status", status }, { "scheduled_for", "s" } };
        r.update(extra);
        return r;
    };
    // Only runs 1 and 5 count. Run 2 has a blank note id, run 3 failed, run 4 is already
    // acknowledged and run 6 has no note. The sum is therefore 10 + 32 = 42.
    Json runs = Json::array({
        run(1, "succeeded", { { "artifact_note_id", "n1" }, { "artifact_bytes", 10 }, { "summary", "sum" } }),
        run(2, "succeeded", { { "artifact_note_id", "  " }, { "artifact_bytes", 5 } }),
        run(3, "failed", { { "artifact_note_id", "n3" }, { "artifact_bytes", 5 } }),
        run(4, "succeeded", { { "artifact_note_id", "n4" }, { "artifact_bytes", 7 }, { "acknowledged_at", "t" } }),
        run(5, "succeeded", { { "artifact_note_id", " n5" }, { "artifact_bytes", 32 }, { "task_id", 77 } }),
        run(6, "succeeded", Json::object()),
    });
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, runs));
    auto p = pending_artifacts(client);
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->count, 2u);
    EXPECT_EQ(p->total_bytes, 42);
    EXPECT_EQ(p->artifacts[0].task_name, "Named");
    // The id is trimmed only to test for blankness; it is passed on with its leading space.
    EXPECT_EQ(p->artifacts[1].note_id, " n5");
    // Task 77 is not in the task list, which costs the artifact its name but not its place.
    EXPECT_EQ(p->artifacts[1].task_name, std::nullopt);
    EXPECT_EQ(cloud.requests("GET", "/v1/agent-runs").back().query, "limit=100");
    (void)id;
    // Names are an extra: when the task list cannot be read, the artifacts are still returned,
    // without names.
    cloud.on("GET", "/v1/agent-tasks", Reply::json(500, Json::object()));
    p = pending_artifacts(client);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->artifacts[0].task_name, std::nullopt);

    EXPECT_EQ(err(artifact_detail(client, 42)).message, "run 42 not found");
    EXPECT_EQ(err(artifact_detail(client, 6)).code, "no_artifact");
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/result", Reply::json(200, { { "value", { { "content", 5 }, { "usage", { { "t", 1 } } } } } }));
    auto d = artifact_detail(client, 1);
    ASSERT_TRUE(d) << d.error().message;
    // A content that is not a string becomes null, while usage from the same value is kept.
    EXPECT_EQ(d->content, std::nullopt);
    EXPECT_EQ(d->usage, (OrderedJson { { "t", 1 } }));
    EXPECT_EQ(d->status, "succeeded");
    // The detail looks a run up in a list of up to 200, where the pending list asks for 100.
    EXPECT_EQ(cloud.requests("GET", "/v1/agent-runs").back().query, "limit=200");
    cloud.on("GET", "/v1/users/me/workspace/notes/n3/result", Reply::json(502, Json::object()));
    // Run 3 failed but has a note, and the detail still tries to fetch it: here a note id is
    // enough, whatever the run's status.
    EXPECT_EQ(err(artifact_detail(client, 3)).message, "workspace fetch failed (HTTP 502)");
    EXPECT_EQ(err(artifact_detail(client, 3)).code, "fetch_failed");
}

TEST_F(AgentCommands, QuotaAndStatuses)
{
    auto q = storage_quota(client);
    ASSERT_TRUE(q) << q.error().message;
    OrderedJson qj = *q;
    // The figures agree with each other: 104857600 + 0 total, less 1048576 used, leaves 103809024.
    EXPECT_EQ(qj.dump(), R"({"tier":"pro","tier_quota_bytes":104857600,"addon_bytes":0,"total_quota_bytes":104857600,"used_bytes":1048576,"remaining_bytes":103809024,"note_ttl_days":30})");
    cloud.on("GET", "/v1/agent-storage/quota", Reply::json(500, Json::object()));
    EXPECT_EQ(err(storage_quota(client)).code, "quota_failed");

    // No scheduler handle is a normal state and gives zeros and nulls, together with the note for
    // the user.
    OrderedJson empty = scheduler_status(nullptr);
    EXPECT_EQ(empty.dump(), R"({"running":false,"enabled":false,"tick_seconds":0,"lookahead_minutes":0,"backfill_minutes":0,"last_tick_at":null,"last_work_at":null,"total_launched":0,"total_skipped":0,"total_failed":0,"last_error":null,"note":"The in-app scheduler runs while Quorvane is open. Install the background runner (qv-agent-runner) for schedules that also fire while the app is closed."})");

    // Processes by program name: a viewer opened on a file named after the runner is not one.
    auto proc = home / "proc";
    // Writes a cmdline file the way Linux shows it, with a NUL after each argument. The callers
    // give explicit lengths because a plain literal would be cut at its first NUL.
    auto add = [&](std::string pid, std::string cmdline) {
        stdfs::create_directories(proc / pid);
        std::ofstream(proc / pid / "cmdline", std::ios::binary) << cmdline;
    };
    // None of these three may match: "self" is not a number, 12 has the name only as an argument,
    // and 13 merely starts with it.
    add("self", std::string("/opt/qv-agent-runner\0", 21));
    add("12", std::string("less\0/tmp/qv-agent-runner\0", 26));
    add("13", std::string("/usr/bin/qv-agent-runner-old\0", 29));
    EXPECT_EQ(runner_process_pid(proc), std::nullopt);
    // The program name is right, but 4294967296 is 2^32, one more than a 32-bit unsigned number
    // holds. It must be skipped, not wrapped to 0.
    add("4294967296", std::string("qv-agent-runner\0", 16));
    EXPECT_EQ(runner_process_pid(proc), std::nullopt);
    add("14", std::string("/opt/q/qv-agent-runner\0--loop\0", 30));
    EXPECT_EQ(runner_process_pid(proc), 14u);
    // A proc directory that does not exist means no runner found, not an error.
    EXPECT_EQ(runner_process_pid(home / "no-proc"), std::nullopt);

    auto exe = home / "inst" / "quorvane";
    auto none = background_runner_status(exe);
    EXPECT_FALSE(none.installed);
    EXPECT_TRUE(none.hint);
    stdfs::create_directories(exe.parent_path());
    // The runner is looked for beside the application's own executable. This file holds one letter
    // and no execute permission is set, so being there is enough to count as installed.
    std::ofstream(exe.parent_path() / "qv-agent-runner") << "x";
    auto found = background_runner_status(exe);
    EXPECT_TRUE(found.installed);
    EXPECT_EQ(found.path, (exe.parent_path() / "qv-agent-runner").string());
    EXPECT_FALSE(found.hint);
}

} // namespace
} // namespace qv::agent_runs
