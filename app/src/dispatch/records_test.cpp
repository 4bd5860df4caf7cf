#include "dispatch/records.h"

#include <gtest/gtest.h>

namespace qv::dispatch {
namespace {

template<typename T>
std::string text(const T& record)
{
    return dump_compact(to_reply(record));
}

TaskSummary task(std::optional<std::string> id, std::string name, std::string date)
{
    return TaskSummary { std::move(id), std::move(name), "", "medium", false, std::move(date), std::nullopt };
}

TEST(Records, TasksPageGroupsByDateInStoredOrder)
{
    EXPECT_EQ(text(make_tasks_page({}, false, std::nullopt)), R"({"tasks":[],"by_date":{},"has_token":false,"last_sync":null})");

    auto page = make_tasks_page({ task("b", "second", "2026-02-01"), task(std::nullopt, "first", "2026-01-01"),
                                  task("c", "third", "2026-02-01") },
                                true, "2026-01-05T10:00:00Z");
    auto json = to_reply(page);
    // A task without a local id keeps the key, as null.
    EXPECT_EQ(dump_compact(json["tasks"][1]),
              R"({"local_id":null,"name":"first","description":"","priority":"medium","completed":false,"date":"2026-01-01","updated_at":null})");
    ASSERT_EQ(json["by_date"].size(), 2u);
    EXPECT_EQ(json["by_date"].begin().key(), "2026-01-01");
    EXPECT_EQ(json["by_date"]["2026-02-01"][0]["name"], "second");
    EXPECT_EQ(json["by_date"]["2026-02-01"][1]["name"], "third");
    EXPECT_EQ(json["last_sync"], "2026-01-05T10:00:00Z");
}

TEST(Records, PendingArtifactsCountAndSum)
{
    EXPECT_EQ(text(make_pending_artifacts({})), R"({"artifacts":[],"count":0,"total_bytes":0})");
    PendingArtifact orphan { 7, 3, std::nullopt, "n7", 100, std::nullopt, "2026-01-01", "2026-01-01" };
    PendingArtifact other { 8, std::nullopt, std::nullopt, "n8", 50, "done", std::nullopt, "2026-01-02" };
    auto result = make_pending_artifacts({ orphan, other });
    EXPECT_EQ(text(result.artifacts[0]),
              R"({"run_id":7,"task_id":3,"task_name":null,"note_id":"n7","bytes":100,"summary":null,"finished_at":"2026-01-01","scheduled_for":"2026-01-01"})");
    EXPECT_EQ(result.count, 2u);
    EXPECT_EQ(result.total_bytes, 150);
}

TEST(Records, ArtifactDetailFromTheNote)
{
    struct Case {
        std::string note;
        std::string expected;
    };
    const Case cases[] = {
        { R"({})", R"({"run_id":1,"note_id":"n","content":null,"result":null,"usage":null,"status":"done"})" },
        { R"({"result":{"content":"hi","usage":{"tokens":3}}})",
          R"({"run_id":1,"note_id":"n","content":"hi","result":{"content":"hi","usage":{"tokens":3}},"usage":{"tokens":3},"status":"done"})" },
        // A content that is not a string: null, while result keeps the whole member.
        { R"({"result":{"content":5}})", R"({"run_id":1,"note_id":"n","content":null,"result":{"content":5},"usage":null,"status":"done"})" },
        { R"({"result":"plain"})", R"({"run_id":1,"note_id":"n","content":null,"result":"plain","usage":null,"status":"done"})" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(make_artifact_detail(1, "n", *parse_json(c.note), "done")), c.expected) << c.note;
}

TEST(Records, StatusRecordsWithNothingRunning)
{
    EXPECT_EQ(text(SchedulerStatus {}),
              R"({"running":false,"enabled":false,"tick_seconds":0,"lookahead_minutes":0,"backfill_minutes":0,)"
              R"("last_tick_at":null,"last_work_at":null,"total_launched":0,"total_skipped":0,"total_failed":0,)"
              R"("last_error":null,"note":")" + std::string(SCHEDULER_NOTE) + R"("})");

    EXPECT_EQ(text(make_background_runner_status(std::nullopt, std::nullopt)),
              R"({"installed":false,"path":null,"running":false,"pid":null,"hint":")" + std::string(BACKGROUND_RUNNER_HINT) + R"("})");
    EXPECT_EQ(text(make_background_runner_status("/opt/qv-agent-runner", std::nullopt)),
              R"({"installed":true,"path":"/opt/qv-agent-runner","running":false,"pid":null,"hint":null})");
    EXPECT_EQ(text(make_background_runner_status("/opt/qv-agent-runner", 42u)),
              R"({"installed":true,"path":"/opt/qv-agent-runner","running":true,"pid":42,"hint":null})");

    EXPECT_EQ(text(PairingStatus {}),
              R"({"registered":false,"instance_id":"","active_session_count":0,"paired_device_count":0,"drop_folder":""})");
}

TEST(Records, PairingAndSecretRecordsKeepTheirKeyOrder)
{
    const std::string caps = R"(["chat","sessions:rw","modules:list","modules:invoke","voice:passthrough","filesystem:read","filesystem:write"])";
    EXPECT_EQ(text(DesktopRegistration { "i1", "pk", "fp", pairing_capabilities(), "" }),
              R"({"instance_id":"i1","desktop_pubkey_b64":"pk","fingerprint":"fp","capabilities":)" + caps + R"(,"drop_folder":""})");
    EXPECT_EQ(text(HandshakeResponse { "s1", "ep", "es", pairing_capabilities(), 1700000000 }),
              R"({"session_id":"s1","ephemeral_pub_b64":"ep","encrypted_secret_b64":"es","capabilities":)" + caps
                  + R"(,"expires_at_unix":1700000000})");
    EXPECT_EQ(text(FriendlySetResult { "GITHUB_TOKEN", "vault", false, 40, "epoch:1700000000", "token" }),
              R"({"name":"GITHUB_TOKEN","lifetime":"vault","ephemeral":false,"value_len":40,"created_at":"epoch:1700000000","kind":"token"})");
    EXPECT_EQ(text(TaskCommandError { "list_failed", "could not list" }), R"({"code":"list_failed","message":"could not list"})");
}

} // namespace
} // namespace qv::dispatch
