#pragma once
// The agent task, run, artifact, quota and status commands.

#include <cstdint>
#include <optional>
#include <tuple>

#include "agent_client/task_bodies.h"
#include "commands/declare.h"
#include "core/json.h"

namespace qv::agent_runs {

using agent_client::AgentTaskCreateArgs;

// A change to a cloud agent task (qv_agent_task_update): the task, then the patch's fields.
struct AgentTaskUpdateArgs : agent_client::AgentTaskPatch {
    int64_t task_id = 0;
};
QV_RECORD_EXTENDING(AgentTaskUpdateArgs, agent_client::AgentTaskPatch, task_id)

// The run-list filter (qv_agent_run_list).
struct AgentRunListArgs {
    std::optional<int64_t> task_id;
    std::optional<int64_t> limit;
};
QV_RECORD(AgentRunListArgs, task_id, limit)

struct AgentTaskCreateCall {
    AgentTaskCreateArgs args;
};
QV_ARGS(AgentTaskCreateCall, args)

struct AgentTaskUpdateCall {
    AgentTaskUpdateArgs args;
};
QV_ARGS(AgentTaskUpdateCall, args)

struct AgentRunListCall {
    AgentRunListArgs args;
};
QV_ARGS(AgentRunListCall, args)

struct TaskIdArgs {
    int64_t task_id = 0;
};
QV_ARGS(TaskIdArgs, task_id)

struct RunIdArgs {
    int64_t run_id = 0;
};
QV_ARGS(RunIdArgs, run_id)

inline constexpr commands::Async<> AGENT_TASK_LIST {"qv_agent_task_list"};
inline constexpr commands::Async<AgentTaskCreateCall> AGENT_TASK_CREATE {"qv_agent_task_create"};
inline constexpr commands::Async<AgentTaskUpdateCall> AGENT_TASK_UPDATE {"qv_agent_task_update"};
inline constexpr commands::Async<TaskIdArgs> AGENT_TASK_DELETE {"qv_agent_task_delete"};
inline constexpr commands::Async<TaskIdArgs> AGENT_RUN_NOW {"qv_agent_run_now"};
inline constexpr commands::Async<AgentRunListCall> AGENT_RUN_LIST {"qv_agent_run_list"};
inline constexpr commands::Async<RunIdArgs> AGENT_RUN_ACKNOWLEDGE {"qv_agent_run_acknowledge"};
inline constexpr commands::Async<> AGENT_STORAGE_QUOTA {"qv_agent_storage_quota"};
inline constexpr commands::Async<> AGENT_PENDING_ARTIFACTS {"qv_agent_pending_artifacts"};
inline constexpr commands::Async<RunIdArgs> AGENT_ARTIFACT_DETAIL {"qv_agent_artifact_detail"};
inline constexpr commands::Async<> AGENT_SCHEDULER_STATUS {"qv_agent_scheduler_status"};
inline constexpr commands::Async<> AGENT_BACKGROUND_RUNNER_STATUS {"qv_agent_background_runner_status"};

inline constexpr std::tuple COMMANDS { AGENT_TASK_LIST, AGENT_TASK_CREATE, AGENT_TASK_UPDATE, AGENT_TASK_DELETE,
                                       AGENT_RUN_NOW, AGENT_RUN_LIST, AGENT_RUN_ACKNOWLEDGE, AGENT_STORAGE_QUOTA,
                                       AGENT_PENDING_ARTIFACTS, AGENT_ARTIFACT_DETAIL, AGENT_SCHEDULER_STATUS,
                                       AGENT_BACKGROUND_RUNNER_STATUS };

} // namespace qv::agent_runs

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& agent_runs = qv::agent_runs::COMMANDS;
}
