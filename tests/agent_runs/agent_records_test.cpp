/*
 * Pins the exact JSON text of the records handed to the user interface: pending artifacts,
 * artifact detail, and the scheduler and background runner status. Each record is made by its
 * constructor function or by default and written out as text, so key order and explicit nulls are
 * part of what is checked. No cloud, process or file is involved.
 */
#include "agent_runs/agent_records.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace qv::agent_runs {
namespace {

using qv::testing::record_text;

TEST(Records, PendingArtifactsCountAndSum)
{
    EXPECT_EQ(record_text(make_pending_artifacts({})), R"({"artifacts":[],"count":0,"total_bytes":0})");
    // Has a task id but no task name, as when the task is no longer listed; the name is written as
    // null and the key stays.
    PendingArtifact orphan { 7, 3, std::nullopt, "n7", 100, std::nullopt, "2026-01-01", "2026-01-01" };
    PendingArtifact other { 8, std::nullopt, std::nullopt, "n8", 50, "done", std::nullopt, "2026-01-02" };
    auto result = make_pending_artifacts({ orphan, other });
    EXPECT_EQ(record_text(result.artifacts[0]),
              R"({"run_id":7,"task_id":3,"task_name":null,"note_id":"n7","bytes":100,"summary":null,"finished_at":"2026-01-01","scheduled_for":"2026-01-01"})");
    EXPECT_EQ(result.count, 2u);
    // Count and total are derived from the list passed in: two artifacts, 100 + 50 = 150 bytes.
    EXPECT_EQ(result.total_bytes, 150);
}

TEST(Records, ArtifactDetailFromTheNote)
{
    struct Case {
        std::string note;
        std::string expected;
    };
    // Content and usage are lifted out of result only when it is an object that holds them. With
    // no result all three are null; with a plain string, result alone is kept.
    const Case cases[] = {
        { R"({})", R"({"run_id":1,"note_id":"n","content":null,"result":null,"usage":null,"status":"done"})" },
        { R"({"result":{"content":"hi","usage":{"tokens":3}}})",
          R"({"run_id":1,"note_id":"n","content":"hi","result":{"content":"hi","usage":{"tokens":3}},"usage":{"tokens":3},"status":"done"})" },
        // A content that is not a string: null, while result keeps the whole member.
        { R"({"result":{"content":5}})", R"({"run_id":1,"note_id":"n","content":null,"result":{"content":5},"usage":null,"status":"done"})" },
        { R"({"result":"plain"})", R"({"run_id":1,"note_id":"n","content":null,"result":"plain","usage":null,"status":"done"})" },
    };
    // The parse result is dereferenced unchecked, so each note in the table has to be valid JSON.
    for (const auto& c : cases)
        EXPECT_EQ(record_text(make_artifact_detail(1, "n", *parse_json(c.note), "done")), c.expected) << c.note;
}

TEST(Records, StatusRecordsWithNothingRunning)
{
    EXPECT_EQ(record_text(SchedulerStatus {}),
              R"({"running":false,"enabled":false,"tick_seconds":0,"lookahead_minutes":0,"backfill_minutes":0,)"
              R"("last_tick_at":null,"last_work_at":null,"total_launched":0,"total_skipped":0,"total_failed":0,)"
              R"("last_error":null,"note":")" + std::string(SCHEDULER_NOTE) + R"("})");

    // Installed follows from the path and running from the pid. The hint appears only when there
    // is no path, since it tells the user how to install the runner.
    EXPECT_EQ(record_text(make_background_runner_status(std::nullopt, std::nullopt)),
              R"({"installed":false,"path":null,"running":false,"pid":null,"hint":")" + std::string(BACKGROUND_RUNNER_HINT) + R"("})");
    EXPECT_EQ(record_text(make_background_runner_status("/opt/qv-agent-runner", std::nullopt)),
              R"({"installed":true,"path":"/opt/qv-agent-runner","running":false,"pid":null,"hint":null})");
    EXPECT_EQ(record_text(make_background_runner_status("/opt/qv-agent-runner", 42u)),
              R"({"installed":true,"path":"/opt/qv-agent-runner","running":true,"pid":42,"hint":null})");
}

} // namespace
} // namespace qv::agent_runs
