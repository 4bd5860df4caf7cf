#pragma once
// Client of the cloud agent-task service: the records it exchanges and its blocking calls.
// Every call goes through the cloud client it is handed (base URL and token as that client's
// context gives them at the request, its kept connection when it has one), with connect 15 s,
// read 30 s and up to 5 redirects, and keeps no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent_client/task_bodies.h"
#include "cloud/client.h"
#include "core/error.h"
#include "core/json.h"

namespace qv::agent_client {

struct AgentTask {
    int64_t id = 0;
    std::optional<std::string> local_id;
    std::string name;
    std::optional<std::string> description;
    std::string prompt;
    std::optional<std::string> workflow;
    std::optional<std::string> model_id;
    std::string tool_execution;
    std::string notify;
    std::string priority;
    bool enabled = false;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};
QV_RECORD(AgentTask, id, local_id, name, description, prompt, workflow, model_id, tool_execution, notify, priority,
          enabled, created_at, updated_at)

struct AgentRun {
    int64_t id = 0;
    std::optional<int64_t> task_id;
    std::optional<int64_t> event_id;
    std::string status;
    std::string scheduled_for;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> claimed_by;
    std::optional<int64_t> exit_code;
    std::optional<std::string> error;
    std::optional<std::string> summary;
    std::optional<std::string> artifact_note_id;
    int64_t artifact_bytes = 0;
    std::optional<std::string> acknowledged_at;

    // Runs that stored no artifact may leave its size out.
    static constexpr record::Rules RULES { .defaulted = "artifact_bytes" };
};
QV_RECORD(AgentRun, id, task_id, event_id, status, scheduled_for, started_at, finished_at, claimed_by, exit_code, error,
          summary, artifact_note_id, artifact_bytes, acknowledged_at)

struct StorageQuota {
    std::string tier;
    int64_t tier_quota_bytes = 0;
    int64_t addon_bytes = 0;
    int64_t total_quota_bytes = 0;
    int64_t used_bytes = 0;
    int64_t remaining_bytes = 0;
    int64_t note_ttl_days = 0;
};
QV_RECORD(StorageQuota, tier, tier_quota_bytes, addon_bytes, total_quota_bytes, used_bytes, remaining_bytes, note_ttl_days)

// The completion report of a run (qv::to_body: compact, keys in this order, empty optionals
// left out).
struct RunComplete {
    std::string status; // "succeeded" or "failed"
    std::optional<int64_t> exit_code;
    std::optional<std::string> error;
    std::optional<std::string> summary;
    std::optional<std::string> artifact_note_id;
    int64_t artifact_bytes = 0;
};
QV_RECORD(RunComplete, status, exit_code, error, summary, artifact_note_id, artifact_bytes)

// The claim of one run of a task for this device; an absent event is written as null.
struct ClaimRequest {
    std::string claimed_by;
    std::optional<int64_t> event_id;
    std::string scheduled_for;
    int64_t task_id = 0;
};
QV_RECORD(ClaimRequest, claimed_by, event_id, scheduled_for, task_id)

struct Claimed {
    int64_t run_id = 0;
};
struct AlreadyClaimed { };
using ClaimOutcome = std::variant<Claimed, AlreadyClaimed>;

// Parses a whole answer body (duplicate keys refused) and reads the record(s) with
// qv::read_record (unknown keys skipped, null optionals absent; errors "missing field `x`",
// "duplicate field `x`", "invalid type: ..., expected struct AgentTask").
Result<AgentTask> parse_agent_task(std::string_view body);
Result<std::vector<AgentTask>> parse_agent_task_list(std::string_view body);
Result<std::vector<AgentRun>> parse_agent_run_list(std::string_view body);
Result<StorageQuota> parse_storage_quota(std::string_view body);

// Percent-encodes one path segment (everything but A-Z a-z 0-9 - . _ ~).
std::string path_segment(std::string_view segment);
inline std::string path_segment(int64_t id) { return std::to_string(id); }

// Largest answer body read; a longer one counts as an empty text.
inline constexpr size_t MAX_ANSWER_BYTES = 10 * 1024 * 1024;

Result<StorageQuota> storage_quota(const cloud::Client& cloud);
Result<AgentTask> get_agent_task(const cloud::Client& cloud, int64_t task_id);
Result<std::vector<AgentTask>> list_agent_tasks(const cloud::Client& cloud);
Result<AgentTask> create_agent_task(const cloud::Client& cloud, const AgentTaskCreateArgs& create);
Result<AgentTask> patch_agent_task(const cloud::Client& cloud, int64_t task_id, const AgentTaskPatch& patch);
Result<void> delete_agent_task(const cloud::Client& cloud, int64_t task_id);
Result<std::vector<AgentRun>> list_agent_runs(const cloud::Client& cloud, std::optional<int64_t> task_id,
                                              std::optional<int64_t> limit);
Result<void> acknowledge_run(const cloud::Client& cloud, int64_t run_id);
Result<ClaimOutcome> claim_run(const cloud::Client& cloud, int64_t task_id, std::optional<int64_t> event_id,
                               const std::string& scheduled_for, const std::string& claimed_by);
// POST /v1/agent-runs/<id>/complete; any status below 400 is success ("complete run failed: ..").
Result<void> complete_run(const cloud::Client& cloud, int64_t run_id, const RunComplete& body);

// The query of the run list: "", "?limit=20", "?task_id=7&limit=20".
std::string run_list_query(std::optional<int64_t> task_id, std::optional<int64_t> limit);

// The workspace notes of an artifact: the entries "result", "status" and "request" of note
// `note_id` (404: entry left out). Each entry's "value" member, or the whole document.
Result<Json> fetch_workspace_note(const cloud::Client& cloud, std::string_view note_id);

} // namespace qv::agent_client
