#include "agent_client/launch.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/resources.h"
#include "launch_support.h"
#include "support/temp_home.h"

namespace qv::agent_client {
namespace {

namespace stdfs = std::filesystem;
using namespace test;

class RunLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        env::unset("XDG_DATA_HOME");
        env::unset(RESOURCES_DIR_ENV);
        env::set("QV_AGENT_WORKER", stand_in_worker().string());
        env::set("QV_STAND_IN_REPORT", "0");
    }
    void TearDown() override
    {
        env::unset("QV_AGENT_WORKER");
        env::unset("QV_STAND_IN_REPORT");
    }
    qv::testing::TempHome home;

    static void copy_worker(const stdfs::path& to)
    {
        stdfs::create_directories(to.parent_path());
        stdfs::copy_file(stand_in_worker(), to, stdfs::copy_options::overwrite_existing);
    }
};

TEST_F(RunLaunch, WritesMetaAndStartsTheWorkerInItsOwnSession)
{
    RunRequest req { 42, 7, std::nullopt, "say \"hi\"\n", std::nullopt, "http://127.0.0.1:1", "jwt-secret",
                     "2026-12-24T08:00:00Z", std::nullopt };
    auto launched = launch(req);
    ASSERT_TRUE(launched) << launched.error().message;
    auto dir = home / ".local/share/com.brenmoor.quorvane/tasks/runs/42";
    EXPECT_EQ(launched->run_dir, dir.string());
    EXPECT_EQ(launched->run_id, 42);
    ASSERT_TRUE(wait_done(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "meta.json"), 0600u);
    EXPECT_FALSE(stdfs::exists(dir / "meta.tmp"));
    EXPECT_EQ(read_text(dir / "meta.json"),
              "{\n  \"run_id\": 42,\n  \"task_id\": 7,\n  \"task_local_id\": null,\n  \"prompt\": \"say \\\"hi\\\"\\n\",\n"
              "  \"model_id\": null,\n  \"base_url\": \"http://127.0.0.1:1\",\n  \"jwt\": \"jwt-secret\",\n"
              "  \"scheduled_for\": \"2026-12-24T08:00:00Z\",\n  \"device_id\": null\n}");
    auto rec = stand_in_record(dir);
    EXPECT_EQ(rec["args"], Json::array({ "--run-dir", dir.string() }));
    EXPECT_EQ(rec["pid"], launched->worker_pid);
    EXPECT_EQ(rec["sid"], launched->worker_pid); // leader of a new session
    EXPECT_EQ(rec["env"]["VORA_JWT"], "jwt-secret");
    EXPECT_EQ(rec["env"]["VORA_BASE_URL"], "http://127.0.0.1:1");
    EXPECT_EQ(rec["env"]["QV_AGENT_RUN_ID"], "42");
    EXPECT_TRUE(rec["env"]["QV_AGENT_MODEL"].is_null());
    EXPECT_TRUE(rec["env"]["QV_AGENT_DEVICE"].is_null());
    EXPECT_TRUE(wait_gone(static_cast<int>(launched->worker_pid))) << "the worker is left as a zombie";
    EXPECT_TRUE(run_finished(42));

    // A second launch of the run replaces meta.json; an empty model id is still passed on.
    req.model_id = "";
    req.device_id = "qv-dev";
    stdfs::remove(dir / "done");
    auto again = launch(req);
    ASSERT_TRUE(again);
    ASSERT_TRUE(wait_done(dir));
    rec = stand_in_record(dir);
    EXPECT_EQ(rec["env"]["QV_AGENT_MODEL"], "");
    EXPECT_EQ(rec["env"]["QV_AGENT_DEVICE"], "qv-dev");
    EXPECT_EQ(parse_meta_json(read_text(dir / "meta.json"))->device_id, "qv-dev");
}

TEST_F(RunLaunch, RunFinishedNeedsADoneFile)
{
    auto dir = run_dir(5);
    stdfs::create_directories(dir);
    std::ofstream(dir / "meta.json") << "{}";
    EXPECT_FALSE(run_finished(5));
    stdfs::create_directory(dir / "done");
    EXPECT_FALSE(run_finished(5));
    EXPECT_FALSE(run_finished(6));
}

TEST_F(RunLaunch, WorkerOverrideDecidesAlone)
{
    for (std::string value : { (home / "nope").string(), home.path().string(), std::string() }) {
        env::set("QV_AGENT_WORKER", value);
        auto r = resolve_worker_path();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "QV_AGENT_WORKER is set but does not point to a file: " + value);
    }
}

TEST_F(RunLaunch, SearchOrderAndPlantedCandidates)
{
    env::unset("QV_AGENT_WORKER");
    auto root = home / "inst";
    auto d = root / "a" / "b" / "c";
    stdfs::create_directories(d);
    auto exe = d / "quorvane";
    // PATH entries that are empty or relative are never searched (here the current folder
    // holds a worker).
    auto old_cwd = stdfs::current_path();
    copy_worker(home / "cwd" / "qv-agent-worker");
    stdfs::current_path(home / "cwd");
    env::set("PATH", ":.:cwd");

    auto none = resolve_worker_path_from(exe);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "could not find the qv-agent-worker worker binary. Looked in: " + (d / "qv-agent-worker").string()
                                        + ", " + (d / "bin/qv-agent-worker").string() + ", " + (d / "resources/qv-agent-worker").string());

    env::set(RESOURCES_DIR_ENV, (home / "res").string());
    none = resolve_worker_path_from(exe);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.find("Looked in: " + (home / "res/qv-agent-worker").string() + ", "
                                          + (home / "res/bin/qv-agent-worker").string() + ", " + (d / "qv-agent-worker").string())
                != std::string::npos)
        << none.error().message;
    env::unset(RESOURCES_DIR_ENV);

    // Two levels above the program's folder: found by the upward walk.
    auto up = root / "a" / "resources" / "qv-agent-worker";
    copy_worker(up);
    auto found = resolve_worker_path_from(exe);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, up);

    // The same folder open to everyone for writing: skipped.
    stdfs::permissions(up.parent_path(), stdfs::perms::others_write, stdfs::perm_options::add);
    EXPECT_FALSE(resolve_worker_path_from(exe));
    stdfs::permissions(up.parent_path(), stdfs::perms::others_write, stdfs::perm_options::remove);
    stdfs::permissions(up, stdfs::perms::others_write, stdfs::perm_options::add);
    EXPECT_FALSE(resolve_worker_path_from(exe));
    stdfs::permissions(up, stdfs::perms::others_write, stdfs::perm_options::remove);

    // Beside the program wins over the walk; PATH comes last.
    copy_worker(d / "bin" / "qv-agent-worker");
    EXPECT_EQ(*resolve_worker_path_from(exe), d / "bin" / "qv-agent-worker");
    stdfs::remove(d / "bin" / "qv-agent-worker");
    stdfs::remove(up);
    copy_worker(home / "onpath" / "qv-agent-worker");
    env::set("PATH", ":" + (home / "onpath").string());
    EXPECT_EQ(*resolve_worker_path_from(exe), home / "onpath" / "qv-agent-worker");
    stdfs::current_path(old_cwd);
}

TEST_F(RunLaunch, FailuresNameTheirStep)
{
    // The run directory cannot be made: a file stands where the runs folder would be.
    auto runs = run_dir(1).parent_path();
    stdfs::create_directories(runs.parent_path());
    std::ofstream(runs) << "x";
    RunRequest req { 1, 1, {}, "p", {}, "b", "j", "s", {} };
    auto r = launch(req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("creating run dir " + run_dir(1).string())) << r.error().message;
    stdfs::remove(runs);

    // A worker that cannot be executed.
    auto not_exec = home / "worker.txt";
    std::ofstream(not_exec) << "not a program";
    auto spawn = spawn_worker_detached(req, not_exec);
    ASSERT_FALSE(spawn);
    EXPECT_TRUE(spawn.error().message.starts_with("spawning worker " + not_exec.string())) << spawn.error().message;
    EXPECT_TRUE(stdfs::exists(run_dir(1) / "meta.json"));
}

} // namespace
} // namespace qv::agent_client
