#pragma once
// Result records of the agent-run, artifact and scheduler commands. Each is written as one JSON object with its keys in declared order; an empty optional
// is written as null and no key is ever left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/client.h"
#include "core/json.h"

namespace qv::agent_runs {

struct RunNowResult {
    int64_t run_id = 0;
    uint32_t worker_pid = 0;
    std::string run_dir;
    bool claimed_by_other_device = false;
};
QV_RECORD(RunNowResult, run_id, worker_pid, run_dir, claimed_by_other_device)

struct AgentRunListResult {
    std::vector<agent_client::AgentRun> runs;
    std::vector<int64_t> pending_local;
};
QV_RECORD(AgentRunListResult, runs, pending_local)

struct PendingArtifact {
    int64_t run_id = 0;
    std::optional<int64_t> task_id;
    std::optional<std::string> task_name;
    std::string note_id;
    int64_t bytes = 0;
    std::optional<std::string> summary;
    std::optional<std::string> finished_at;
    std::string scheduled_for;
};
QV_RECORD(PendingArtifact, run_id, task_id, task_name, note_id, bytes, summary, finished_at, scheduled_for)

struct PendingArtifactsResult {
    std::vector<PendingArtifact> artifacts;
    uint64_t count = 0;
    int64_t total_bytes = 0;
};
QV_RECORD(PendingArtifactsResult, artifacts, count, total_bytes)

// Fills count and total_bytes from the list.
PendingArtifactsResult make_pending_artifacts(std::vector<PendingArtifact> artifacts);

struct ArtifactDetail {
    int64_t run_id = 0;
    std::string note_id;
    std::optional<std::string> content;
    OrderedJson result = nullptr;
    OrderedJson usage = nullptr;
    std::string status;
};
QV_RECORD(ArtifactDetail, run_id, note_id, content, result, usage, status)

// content, result and usage from the note's `result` member (absent: all null).
ArtifactDetail make_artifact_detail(int64_t run_id, std::string note_id, const Json& note, std::string status);

inline constexpr std::string_view SCHEDULER_NOTE =
    "The in-app scheduler runs while Quorvane is open. Install the background runner (qv-agent-runner) for "
    "schedules that also fire while the app is closed.";

struct SchedulerStatus {
    bool running = false;
    bool enabled = false;
    uint64_t tick_seconds = 0;
    int64_t lookahead_minutes = 0;
    int64_t backfill_minutes = 0;
    std::optional<int64_t> last_tick_at;
    std::optional<int64_t> last_work_at;
    uint64_t total_launched = 0;
    uint64_t total_skipped = 0;
    uint64_t total_failed = 0;
    std::optional<std::string> last_error;
    std::string note { SCHEDULER_NOTE };
};
QV_RECORD(SchedulerStatus, running, enabled, tick_seconds, lookahead_minutes, backfill_minutes, last_tick_at,
          last_work_at, total_launched, total_skipped, total_failed, last_error, note)

inline constexpr std::string_view BACKGROUND_RUNNER_HINT =
    "The background runner ships with Quorvane. If it is missing, reinstall the app or run the agent runner from "
    "your install folder.";

struct BackgroundRunnerStatus {
    bool installed = false;
    std::optional<std::string> path;
    bool running = false;
    std::optional<uint32_t> pid;
    std::optional<std::string> hint;
};
QV_RECORD(BackgroundRunnerStatus, installed, path, running, pid, hint)

// Not found: the hint and nothing else. Found: path, and the pid when a process runs.
BackgroundRunnerStatus make_background_runner_status(std::optional<std::string> path, std::optional<uint32_t> pid);

} // namespace qv::agent_runs
