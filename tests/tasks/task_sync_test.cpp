#include "tasks/task_sync.h"

#include <atomic>
#include <set>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cloud/client.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/url.h"
#include "credential_store/credential_store.h"
#include "credential_store/memory_store.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "tasks/task_commands.h"
#include "tasks/task_token.h"

namespace qv::tasks {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeCloud;
using testing::Reply;

class MemoryStore final : public credential_store::CredentialStore {
public:
    std::map<std::string, std::string> entries;
    Result<std::optional<std::string>> get(std::string_view s, std::string_view a) override
    {
        auto it = entries.find(key(s, a));
        return it == entries.end() ? std::optional<std::string> {} : std::optional<std::string>(it->second);
    }
    Result<void> set(std::string_view s, std::string_view a, std::string_view v) override
    {
        entries[key(s, a)] = std::string(v);
        return {};
    }
    Result<bool> remove(std::string_view s, std::string_view a) override { return entries.erase(key(s, a)) > 0; }

private:
    static std::string key(std::string_view s, std::string_view a) { return fmt::format("{}|{}", s, a); }
};

class TaskSync : public ::testing::Test {
protected:
    testing::TempHome home;
    stdfs::path path = home / "tasks" / "tasks.json";
    FakeCloud cloud;
    std::function<Result<std::string>()> token = [] { return Result<std::string>("tok"); };

    void SetUp() override
    {
        env::unset("VORA_API_KEY");
    }
    Result<SyncReport> run(SyncLimits limits = {})
    {
        cloud::Client at(cloud::Context { .base_url = [base = cloud.base_url() + "//"] { return base; },
                                          .token = cloud::token_from(token),
                                          .clock = system_clock() });
        return sync(at, path, limits);
    }
    Task stored(std::string id, std::string name, std::optional<std::string> updated)
    {
        Task t = Task::make(std::move(name), "", Priority::Low, "2024-01-01", qv::system_clock());
        t.local_id = std::move(id);
        t.updated_at = std::move(updated);
        return t;
    }
    static nlohmann::json remote(std::string id, std::string name, std::optional<std::string> updated, std::string priority = "low")
    {
        nlohmann::json j { { "id", 1 }, { "local_id", id }, { "name", name }, { "description", "" }, { "priority", priority },
                           { "completed", false }, { "date", "2024-01-01" } };
        j["updated_at"] = updated ? nlohmann::json(*updated) : nlohmann::json(nullptr);
        return j;
    }
};

TEST_F(TaskSync, PushesEveryTaskWithEncodedIdsAndPulls)
{
    TaskList list;
    for (const char* id : { "a/b", "q?x", "h#1", "sp ace", "cr\r\nlf", "0b7e8a52-1c3d-4e5f-8a9b-0c1d2e3f4a5b" })
        list.push_back(stored(id, id, "2026-01-01T00:00:00+00:00"));
    list.push_back(Task {});
    list.back().name = "no id yet";
    ASSERT_TRUE(save_tasks(path, list));
    auto report = run();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->pushed, 7u);
    EXPECT_EQ(report->push_errors, 0u);
    EXPECT_EQ(report->pulled, 0u); // the local copies are newer than the cloud's stamp
    std::vector<std::string> paths;
    std::set<int> connections;
    for (const auto& r : cloud.requests())
        connections.insert(r.remote_port);
    // Every push and the pull of the pass went over one connection.
    EXPECT_EQ(connections.size(), 1u);
    for (const auto& r : cloud.requests())
        if (r.method == "PUT") {
            paths.push_back(r.path);
            EXPECT_EQ(r.header("authorization"), "Bearer tok");
            EXPECT_EQ(r.body.find("local_id"), std::string::npos);
            EXPECT_EQ(r.json()["source"], "quorvane");
        }
    ASSERT_EQ(paths.size(), 7u);
    EXPECT_EQ(paths[0], "/v1/tasks/a%2Fb");
    EXPECT_EQ(paths[1], "/v1/tasks/q%3Fx");
    EXPECT_EQ(paths[2], "/v1/tasks/h%231");
    EXPECT_EQ(paths[3], "/v1/tasks/sp%20ace");
    EXPECT_EQ(paths[4], "/v1/tasks/cr%0D%0Alf");
    EXPECT_EQ(paths[5], "/v1/tasks/0b7e8a52-1c3d-4e5f-8a9b-0c1d2e3f4a5b");
    // The backfilled id went out and stayed in the file.
    auto back = load_tasks(path, qv::system_clock());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->back().local_id);
    EXPECT_EQ(paths[6], "/v1/tasks/" + *back->back().local_id);
    auto gets = cloud.requests("GET", "/v1/tasks");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].query, "");
    EXPECT_EQ(load_sync_state_for(path)->last_sync, report->last_sync);
    // The second pass asks for changes since the first, and records its own time.
    auto second = run();
    ASSERT_TRUE(second);
    gets = cloud.requests("GET", "/v1/tasks");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[1].query, "since=" + url::percent_encode(report->last_sync));
    EXPECT_NE(gets[1].query.find("%3A"), std::string::npos);
    EXPECT_EQ(load_sync_state_for(path)->last_sync, second->last_sync);
}

TEST_F(TaskSync, MergeByUpdatedAt)
{
    ASSERT_TRUE(save_tasks(path, { stored("tie", "local tie", "2026-03-01T10:00:00+00:00"),
                                   stored("newer", "local newer", "2026-03-02T00:00:00+00:00"),
                                   stored("older", "local older", "2026-03-01T00:00:00+00:00"),
                                   stored("blank", "local blank", "") }));
    cloud.on("GET", "/v1/tasks",
             Reply::json(200, { remote("tie", "cloud tie", "2026-03-01T10:00:00+00:00"), remote("newer", "cloud", "2026-03-01T00:00:00+00:00"),
                                remote("older", "cloud older", "2026-03-02T00:00:00+00:00", "HIGH"), remote("blank", "cloud blank", std::nullopt),
                                remote("fresh", "cloud fresh", "2026-01-01T00:00:00+00:00", "urgent"),
                                remote("fresh", "cloud fresh again", "2026-01-02T00:00:00+00:00") }));
    auto report = run();
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->added, 1u);
    EXPECT_EQ(report->updated, 4u); // tie, older, blank, and the second "fresh" over the first
    EXPECT_EQ(report->pulled, 5u);
    auto list = load_tasks(path, qv::system_clock()).value();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].name, "cloud tie");
    EXPECT_EQ(list[1].name, "local newer");
    EXPECT_EQ(list[2].name, "cloud older");
    EXPECT_EQ(list[2].priority, Priority::High);
    EXPECT_EQ(list[3].name, "cloud blank");
    EXPECT_EQ(list[4].name, "cloud fresh again");
    EXPECT_EQ(report_line(*report), fmt::format("Synced: pushed 4 (0 errs), pulled 5 (added 1, updated 4). Last sync: {}", report->last_sync));
}

TEST_F(TaskSync, PullFailuresKeepTheListAndLastSync)
{
    ASSERT_TRUE(save_tasks(path, { stored("a", "a", "2026-01-01T00:00:00+00:00") }));
    auto nul_then_junk = Reply::json(200, {});
    nul_then_junk.body = std::string(R"([{"id":1,"local_id":"x","name":"n","description":"","priority":"low","completed":false,"date":"d"}])")
        + '\0' + "junk";
    auto bad_priority = Reply::json(200, {});
    bad_priority.body = R"([{"id":1,"local_id":"x","name":"n","description":"","priority":5,"completed":false,"date":"d"}])";
    const std::string url = cloud.base_url() + "/v1/tasks";
    const std::pair<Reply, std::string> cases[] = {
        { Reply::json(401, { { "error", "no" } }), "auth failed (401): check VORA_API_TOKEN or `qv_task_login`" },
        { Reply::json(403, {}), "auth failed (403): check VORA_API_TOKEN or `qv_task_login`" },
        { Reply::text(500, "boom"), "GET " + url + " -> 500: boom" },
        { Reply::json(200, { { { "local_id", "x" } } }), R"(decoding GET response: [{"local_id":"x"}])" },
        { bad_priority, "decoding GET response: " + bad_priority.body },
        { nul_then_junk, "decoding GET response: " + nul_then_junk.body },
    };
    for (const auto& [reply, cause] : cases) {
        cloud.on("GET", "/v1/tasks", reply);
        auto before = fs::read_file(path).value();
        auto r = run();
        ASSERT_FALSE(r) << reply.status;
        // The answer shows the outer text; the reason stays with it.
        EXPECT_EQ(r.error().message, "pulling remote tasks failed");
        EXPECT_EQ(r.error().cause, cause);
        EXPECT_EQ(fs::read_file(path).value(), before);
        EXPECT_FALSE(load_sync_state_for(path)->last_sync);
    }
}

TEST_F(TaskSync, AHangingCloudEndsThePassOnTime)
{
    ASSERT_TRUE(save_tasks(path, { stored("a", "a", "x") }));
    cloud.on("PUT", "/v1/tasks/{id}", Reply::hang());
    cloud.on("GET", "/v1/tasks", Reply::hang());
    auto started = std::chrono::steady_clock::now();
    auto r = run(SyncLimits { std::chrono::milliseconds(300), std::chrono::milliseconds(300) });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "pulling remote tasks failed");
    EXPECT_TRUE(r.error().cause.starts_with("GET " + cloud.base_url() + "/v1/tasks transport error: ")) << r.error().cause;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Edits through the commands while passes run (their merge and save included) are all kept.
TEST_F(TaskSync, EditsDuringASyncSurvive)
{
    ASSERT_TRUE(save_tasks(path, { stored("a", "a", "2026-01-01T00:00:00+00:00") }));
    cloud.on("GET", "/v1/tasks", Reply { 200, R"([])", "application/json", {}, std::chrono::milliseconds(50) });
    std::atomic<bool> done { false };
    int added = 0;
    std::thread editor([&] {
        while (!done) {
            if (task_add(path, AddTaskArgs { fmt::format("during {}", added), {}, {}, "2024-01-01" }, qv::system_clock()))
                ++added;
            // Room for the pass to take the lock: the mutex is not fair to a waiter.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int pass = 0; pass < 10; ++pass)
        EXPECT_TRUE(run());
    done = true;
    editor.join();
    ASSERT_GT(added, 0);
    EXPECT_EQ(load_tasks(path, qv::system_clock())->size(), static_cast<size_t>(added) + 1);
}

TEST_F(TaskSync, TokenChoiceAndLegacyFileMovesIntoTheStore)
{
    MemoryStore store;
    auto none = choose_sync_token(qv::testing::account_client(), store, path);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
              "no VORA API token configured. Log in to VORA first, or run `qv_task_login <token>` to set a per-feature token.");
    stdfs::create_directories(path.parent_path());
    {
        std::ofstream(legacy_token_path_for(path)) << "  legacy-tok \n";
    }
    EXPECT_EQ(choose_sync_token(qv::testing::account_client(), store, path).value_or(""), "legacy-tok");
    EXPECT_FALSE(stdfs::exists(legacy_token_path_for(path)));
    EXPECT_EQ(choose_sync_token(qv::testing::account_client(), store, path).value_or(""), "legacy-tok");
    ASSERT_TRUE(save_task_token(store, path, "  "));
    auto empty = choose_sync_token(qv::testing::account_client(), store, path);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, fmt::format("token file {} is empty", legacy_token_path_for(path).string()));
    env::set("VORA_API_KEY", " jwt ");
    EXPECT_EQ(choose_sync_token(qv::testing::account_client(), store, path).value_or(""), "jwt");
    env::unset("VORA_API_KEY");

    // A store that does not answer: with no file the token is simply not configured; a file
    // that cannot be moved into the store is named.
    credential_store::MemoryStore silent;
    silent.fail_reads("no session bus");
    auto unread = choose_sync_token(qv::testing::account_client(), silent, path);
    ASSERT_FALSE(unread);
    EXPECT_EQ(unread.error().message, none.error().message);
    EXPECT_EQ(unread.error().cause, "no session bus");
    silent.fail_writes("no session bus");
    {
        std::ofstream(legacy_token_path_for(path)) << "tok";
    }
    auto unmoved = choose_sync_token(qv::testing::account_client(), silent, path);
    ASSERT_FALSE(unmoved);
    EXPECT_EQ(unmoved.error().message, fmt::format("reading token from {}", legacy_token_path_for(path).string()));
    EXPECT_TRUE(stdfs::exists(legacy_token_path_for(path)));
}

TEST_F(TaskSync, NoTokenStillBackfillsTheFile)
{
    Task bare;
    bare.name = "x";
    ASSERT_TRUE(save_tasks(path, { bare }));
    token = [] { return Result<std::string>(fail("no token")); };
    ASSERT_FALSE(run());
    auto back = load_tasks(path, qv::system_clock()).value();
    EXPECT_TRUE(back[0].local_id);
    EXPECT_TRUE(back[0].updated_at);
    EXPECT_TRUE(cloud.requests().empty());
}

TEST(TaskSyncServer, OnlyHttpsOrLoopbackGetsTheToken)
{
    for (const char* ok : { "https://cloud.example", "http://127.0.0.1:9", "http://localhost:1/x", "http://[::1]:5", "HTTP://127.1.2.3" })
        EXPECT_TRUE(server_may_get_token(ok)) << ok;
    for (const char* bad : { "http://cloud.example", "http://127.0.0.1.evil.example", "http://localhost@evil.example", "ftp://127.0.0.1",
                             "127.0.0.1", "http://10.0.0.1" })
        EXPECT_FALSE(server_may_get_token(bad)) << bad;
}

} // namespace
} // namespace qv::tasks
