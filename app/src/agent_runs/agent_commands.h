#pragma once
// The agent task, run, artifact, quota and status commands over the agent cloud client. Each
// command function takes the cloud client its requests go through (the token checked first)
// and answers its record or a TaskCommandError {code, message}; register_commands puts them
// behind the IPC names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/client.h"
#include "agent_runs/commands.h"
#include "agent_runs/agent_records.h"
#include "dispatch/fwd.h"
#include "tasks/task_commands.h"
#include "tasks/task_records.h"

namespace qv::agent_runs {

class SchedulerHandle;

using tasks::CommandResult;

// The token of `cloud`, or "not_logged_in" with "no VORA session token: {}. Sign in from the
// Tasks page first.".
CommandResult<std::string> token_or_login_error(const cloud::Client& cloud);
// The same with the code "not_signed_in" and the token lookup's own text.
CommandResult<std::string> token_or_signin_error(const cloud::Client& cloud);

// The create body: trimmed name, defaults "server", "workspace", "medium", enabled true, blank
// optional texts left out.
AgentTaskCreateArgs create_body(const AgentTaskCreateArgs& args);
agent_client::AgentTaskPatch patch_body(const AgentTaskUpdateArgs& args);

CommandResult<std::vector<agent_client::AgentTask>> task_list(const cloud::Client& cloud);
CommandResult<agent_client::AgentTask> task_create(const cloud::Client& cloud, const AgentTaskCreateArgs& args);
CommandResult<agent_client::AgentTask> task_update(const cloud::Client& cloud, const AgentTaskUpdateArgs& args);
CommandResult<bool> task_delete(const cloud::Client& cloud, int64_t task_id);

CommandResult<RunNowResult> run_now(const cloud::Client& cloud, int64_t task_id);
CommandResult<AgentRunListResult> run_list(const cloud::Client& cloud, const AgentRunListArgs& args);
CommandResult<bool> run_acknowledge(const cloud::Client& cloud, int64_t run_id);

CommandResult<agent_client::StorageQuota> storage_quota(const cloud::Client& cloud);
CommandResult<PendingArtifactsResult> pending_artifacts(const cloud::Client& cloud);
CommandResult<ArtifactDetail> artifact_detail(const cloud::Client& cloud, int64_t run_id);

// The status of a scheduler handle (none: the empty status).
SchedulerStatus scheduler_status(const std::shared_ptr<SchedulerHandle>& handle);

// Where qv-agent-runner is (no PATH search), and the first process whose program is it.
std::optional<std::filesystem::path> resolve_runner_path(const std::optional<std::filesystem::path>& exe);
// Scans `proc_root` (normally /proc): a process counts when the base name of its argv[0] or of
// its executable is exactly qv-agent-runner, so a viewer opened on a file of that name does not.
std::optional<uint32_t> runner_process_pid(const std::filesystem::path& proc_root = "/proc");
BackgroundRunnerStatus background_runner_status(const std::optional<std::filesystem::path>& exe);

} // namespace qv::agent_runs
