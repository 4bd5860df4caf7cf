#pragma once
// The local task commands and the task sync commands. The page sends a new task or a change as
// one record under "args", with snake_case fields unlike the camelCase argument keys around it.

#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"
#include "core/json.h"

namespace qv::tasks {

// A new local task.
struct AddTaskArgs {
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> priority;
    std::optional<std::string> date;

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst };
};
QV_RECORD(AddTaskArgs, name, description, priority, date)

// A change to a local task; absent fields stay as they are.
struct UpdateTaskArgs {
    std::string local_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> priority;
    std::optional<std::string> date;
    std::optional<bool> completed;

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst };
};
QV_RECORD(UpdateTaskArgs, local_id, name, description, priority, date, completed)

struct TaskAddCall {
    AddTaskArgs args;
};
QV_ARGS(TaskAddCall, args)

struct TaskUpdateCall {
    UpdateTaskArgs args;
};
QV_ARGS(TaskUpdateCall, args)

struct TaskDoneArgs {
    std::string local_id;
    bool completed = false;
};
QV_ARGS(TaskDoneArgs, local_id, completed)

struct TaskDeleteArgs {
    std::string local_id;
};
QV_ARGS(TaskDeleteArgs, local_id)

struct TaskSyncArgs {
    std::optional<std::string> server;
};
QV_ARGS(TaskSyncArgs, server)

struct TaskLoginArgs {
    std::string token;
};
QV_ARGS(TaskLoginArgs, token)

inline constexpr commands::Async<> TASKS_PAGE {"qv_tasks_page"};
inline constexpr commands::Async<TaskAddCall> TASK_ADD {"qv_task_add"};
inline constexpr commands::Async<TaskUpdateCall> TASK_UPDATE {"qv_task_update"};
inline constexpr commands::Async<TaskDoneArgs> TASK_DONE {"qv_task_done"};
inline constexpr commands::Async<TaskDeleteArgs> TASK_DELETE {"qv_task_delete"};
inline constexpr commands::Async<TaskSyncArgs> TASK_SYNC {"qv_task_sync"};
inline constexpr commands::Async<TaskLoginArgs> TASK_LOGIN {"qv_task_login"};

inline constexpr std::tuple COMMANDS { TASKS_PAGE, TASK_ADD, TASK_UPDATE, TASK_DONE, TASK_DELETE, TASK_SYNC, TASK_LOGIN };

} // namespace qv::tasks

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& tasks = qv::tasks::COMMANDS;
}
