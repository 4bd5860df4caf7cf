#include "agent_client/client.h"

#include <gtest/gtest.h>

#include "support/cloud_client.h"
#include "support/fake_cloud.h"

namespace qv::agent_client {
namespace {

using testing::FakeCloud;
using testing::Reply;

const nlohmann::json TASK = { { "id", 7 }, { "name", "Digest" }, { "prompt", "Summarise" }, { "tool_execution", "server" },
    { "notify", "workspace" }, { "priority", "medium" }, { "enabled", true } };

class AgentClient : public ::testing::Test {
protected:
    FakeCloud cloud;
    qv::cloud::Client ep = qv::testing::fixed_client(cloud.base_url(), "tok-1");
};

TEST_F(AgentClient, EveryBaseFormGivesOneUrl)
{
    for (std::string suffix : { "", "/", "//", "/v1", "/v1/", "/v1//", "  " }) {
        cloud.clear_requests();
        auto e = qv::testing::fixed_client(cloud.base_url() + suffix, "tok-1");
        ASSERT_TRUE(list_agent_tasks(e)) << suffix;
        auto reqs = cloud.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, "/v1/agent-tasks") << suffix;
        EXPECT_EQ(reqs[0].header("authorization"), "Bearer tok-1");
        EXPECT_EQ(reqs[0].header("content-type"), std::nullopt);
    }
}

TEST_F(AgentClient, PathsQueriesAndBodies)
{
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, nlohmann::json::array()));
    ASSERT_TRUE(list_agent_runs(ep, std::nullopt, std::nullopt));
    ASSERT_TRUE(list_agent_runs(ep, std::nullopt, 20));
    ASSERT_TRUE(list_agent_runs(ep, 7, 20));
    auto runs = cloud.requests("GET", "/v1/agent-runs");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].query, "");
    EXPECT_EQ(runs[1].query, "limit=20");
    EXPECT_EQ(runs[2].query, "task_id=7&limit=20");

    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(200, TASK));
    ASSERT_TRUE(get_agent_task(ep, -3));
    EXPECT_EQ(cloud.count("GET", "/v1/agent-tasks/-3"), 1u);

    // Note ids come from the cloud: they stay one path segment.
    cloud.on("GET", "/v1/users/me/workspace/notes/*", Reply::json(404, nlohmann::json::object()));
    auto note = fetch_workspace_note(ep, "../a b/?x");
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(cloud.count("GET", "/v1/users/me/workspace/notes/..%2Fa%20b%2F%3Fx/result"), 1u);
    EXPECT_TRUE(note->empty());

    AgentTaskCreateArgs create { { {}, {}, {}, "server", "workspace", "medium", true }, "n", " p ", {} };
    cloud.on("POST", "/v1/agent-tasks", Reply::json(200, TASK));
    ASSERT_TRUE(create_agent_task(ep, create));
    auto posted = cloud.requests("POST", "/v1/agent-tasks").at(0);
    EXPECT_EQ(posted.body, R"({"name":"n","prompt":" p ","tool_execution":"server","notify":"workspace","priority":"medium","enabled":true})");
    EXPECT_EQ(posted.header("content-type"), "application/json");

    cloud.on("PATCH", "/v1/agent-tasks/{id}", Reply::json(200, TASK));
    ASSERT_TRUE(patch_agent_task(ep, 7, AgentTaskPatch {}));
    AgentTaskPatch only_enabled;
    only_enabled.enabled = false;
    ASSERT_TRUE(patch_agent_task(ep, 7, only_enabled));
    auto patches = cloud.requests("PATCH", "/v1/agent-tasks/7");
    EXPECT_EQ(patches.at(0).body, "{}");
    EXPECT_EQ(patches.at(1).body, R"({"enabled":false})");

    cloud.on("POST", "/v1/agent-runs/claim", Reply::json(200, { { "run_id", 12 } }));
    auto claim = claim_run(ep, 7, std::nullopt, "2026-12-24T08:00:00Z", "qv-dev");
    ASSERT_TRUE(claim);
    EXPECT_EQ(std::get<Claimed>(*claim).run_id, 12);
    EXPECT_EQ(cloud.requests("POST", "/v1/agent-runs/claim").at(0).body,
              R"({"claimed_by":"qv-dev","event_id":null,"scheduled_for":"2026-12-24T08:00:00Z","task_id":7})");

    cloud.on("DELETE", "/v1/agent-tasks/{id}", Reply::text(204, ""));
    EXPECT_TRUE(delete_agent_task(ep, 7));
    cloud.on("POST", "/v1/agent-runs/{id}/acknowledge", Reply::json(200, { { "ok", true } }));
    EXPECT_TRUE(acknowledge_run(ep, 100));
    EXPECT_EQ(cloud.requests("POST", "/v1/agent-runs/100/acknowledge").at(0).body, "{}");
}

TEST_F(AgentClient, ClaimOutcomes)
{
    struct Case {
        Reply reply;
        std::optional<int64_t> claimed;
        bool already = false;
        std::string error;
    };
    const Case cases[] = {
        { Reply::text(409, ""), {}, true, "" },
        { Reply::text(409, "not json"), {}, true, "" },
        { Reply::json(200, { { "run_id", 12 } }), 12, false, "" },
        { Reply::json(201, { { "run_id", -4 } }), -4, false, "" },
        { Reply::json(200, { { "run_id", "12" } }), {}, false, R"(claim response missing run_id: {"run_id":"12"})" },
        { Reply::json(200, { { "run_id", 1.5 } }), {}, false, R"(claim response missing run_id: {"run_id":1.5})" },
        { Reply::text(200, R"({"run_id":9223372036854775808})"), {}, false,
          R"(claim response missing run_id: {"run_id":9223372036854775808})" },
        { Reply::json(200, nlohmann::json::array()), {}, false, "claim response missing run_id: []" },
        { Reply::text(500, "boom"), {}, false, "claim run rejected (HTTP 500): boom" },
    };
    for (const auto& c : cases) {
        cloud.on("POST", "/v1/agent-runs/claim", c.reply);
        auto r = claim_run(ep, 1, 2, "t", "d");
        if (!c.error.empty()) {
            ASSERT_FALSE(r) << c.error;
            EXPECT_EQ(r.error().message, c.error);
        } else if (c.already) {
            ASSERT_TRUE(r);
            EXPECT_TRUE(std::holds_alternative<AlreadyClaimed>(*r));
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(std::get<Claimed>(*r).run_id, *c.claimed);
        }
    }
    cloud.on("POST", "/v1/agent-runs/claim", Reply::text(200, "nope"));
    auto bad = claim_run(ep, 1, 2, "t", "d");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("bad claim JSON: ")) << bad.error().message;
}

TEST_F(AgentClient, ErrorsAndRecordReading)
{
    auto url = cloud.base_url() + "/v1/agent-tasks/5";
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(401, { { "detail", "no" } }));
    auto r401 = get_agent_task(ep, 5);
    ASSERT_FALSE(r401);
    EXPECT_EQ(r401.error().message, "get agent task failed: " + url + ": status code 401");
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(404, { { "detail", "no" } }));
    EXPECT_EQ(get_agent_task(ep, 5).error().message, "get agent task failed: " + url + ": status code 404");
    cloud.on("DELETE", "/v1/agent-tasks/{id}", Reply::text(500, "x"));
    EXPECT_EQ(delete_agent_task(ep, 5).error().message, "delete agent task failed: " + url + ": status code 500");

    // An answer over 10 MiB counts as an empty text.
    auto big = TASK;
    big["description"] = std::string(MAX_ANSWER_BYTES, 'x');
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(200, big));
    auto huge = get_agent_task(ep, 5);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().message.starts_with("bad agent-task JSON: ")) << huge.error().message.substr(0, 200);
    EXPECT_NE(huge.error().message.find("EOF while parsing"), std::string::npos) << huge.error().message;

    auto extra = TASK;
    extra["surprise"] = 1;
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(200, extra));
    EXPECT_TRUE(get_agent_task(ep, 5));
    auto no_tool = TASK;
    no_tool.erase("tool_execution");
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(200, no_tool));
    EXPECT_EQ(get_agent_task(ep, 5).error().message, "bad agent-task JSON: missing field `tool_execution`");
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::text(200, R"({"id":1,"id":2})"));
    EXPECT_EQ(get_agent_task(ep, 5).error().message, "bad agent-task JSON: duplicate field `id`");

    nlohmann::json run = { { "id", 1 }, { "status", "running" }, { "scheduled_for", "t" } };
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, nlohmann::json::array({ run })));
    auto runs = list_agent_runs(ep, std::nullopt, std::nullopt);
    ASSERT_TRUE(runs);
    EXPECT_EQ(runs->at(0).artifact_bytes, 0);
    auto no_sched = run;
    no_sched.erase("scheduled_for");
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, nlohmann::json::array({ run, no_sched })));
    EXPECT_EQ(list_agent_runs(ep, std::nullopt, std::nullopt).error().message,
              "bad agent-run list JSON: missing field `scheduled_for`");
    auto null_bytes = run;
    null_bytes["artifact_bytes"] = nullptr;
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, nlohmann::json::array({ null_bytes })));
    EXPECT_FALSE(list_agent_runs(ep, std::nullopt, std::nullopt));
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, { { "runs", nlohmann::json::array() } }));
    EXPECT_FALSE(list_agent_runs(ep, std::nullopt, std::nullopt));
    // The record is named once in the reader's text.
    cloud.on("GET", "/v1/agent-runs", Reply::json(200, nlohmann::json::array({ 5 })));
    EXPECT_EQ(list_agent_runs(ep, std::nullopt, std::nullopt).error().message,
              "bad agent-run list JSON: invalid type: integer `5`, expected struct AgentRun");

    auto quota = storage_quota(ep);
    ASSERT_TRUE(quota) << quota.error().message;
    EXPECT_EQ(quota->note_ttl_days, 30);
    cloud.on("GET", "/v1/agent-storage/quota", Reply::json(200, { { "tier", "pro" }, { "tier_quota_bytes", 1 },
        { "addon_bytes", 0 }, { "total_quota_bytes", 1 }, { "used_bytes", 0 }, { "remaining_bytes", 1 } }));
    EXPECT_EQ(storage_quota(ep).error().message, "bad quota JSON: missing field `note_ttl_days`");

    // No service at all: the URL and the transport failure.
    cloud.stop();
    auto down = list_agent_tasks(ep);
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().message.starts_with("list agent tasks failed: " + cloud.base_url() + "/v1/agent-tasks: "))
        << down.error().message;
}

TEST_F(AgentClient, WorkspaceNoteEntries)
{
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/result", Reply::json(200, { { "value", { { "content", "hi" } } } }));
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/status", Reply::json(200, { { "state", "done" } }));
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/request", Reply::json(404, nlohmann::json::object()));
    auto note = fetch_workspace_note(ep, "n1");
    ASSERT_TRUE(note) << note.error().message;
    EXPECT_EQ(*note, (Json { { "result", { { "content", "hi" } } }, { "status", { { "state", "done" } } } }));
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/status", Reply::json(500, nlohmann::json::object()));
    EXPECT_EQ(fetch_workspace_note(ep, "n1").error().message, "workspace fetch failed (HTTP 500)");
    cloud.on("GET", "/v1/users/me/workspace/notes/n1/status", Reply::text(200, "{"));
    EXPECT_TRUE(fetch_workspace_note(ep, "n1").error().message.starts_with("bad workspace JSON: "));
}

} // namespace
} // namespace qv::agent_client
