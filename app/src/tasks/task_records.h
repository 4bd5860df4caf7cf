#pragma once
// Result records of the task commands and their error record. Each is written as one JSON object with its keys in declared order; an empty optional
// is written as null and no key is ever left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "tasks/task_store.h"

namespace qv::tasks {

struct TaskCommandError {
    std::string code;
    std::string message;
};
QV_RECORD(TaskCommandError, code, message)

// The record of a failed task or agent command.
inline TaskCommandError command_error_record(const Error& error) { return { error.code, error.message }; }

// A task as the page and tasks.json hold it: tasks.json keeps each entry with its empty
// optionals left out (qv::to_body).
struct TaskSummary {
    std::optional<std::string> local_id;
    std::string name;
    std::string description;
    std::string priority;
    bool completed = false;
    std::string date;
    std::optional<std::string> updated_at;
};
QV_RECORD(TaskSummary, local_id, name, description, priority, completed, date, updated_at)

TaskSummary summary_of(const Task& task);

struct TasksPage {
    std::vector<TaskSummary> tasks;
    // Keys in ascending byte order, each list in stored order.
    std::map<std::string, std::vector<TaskSummary>> by_date;
    bool has_token = false;
    std::optional<std::string> last_sync;
};
QV_RECORD(TasksPage, tasks, by_date, has_token, last_sync)

// The page for a stored task list: every task, and the same tasks grouped by date.
TasksPage make_tasks_page(std::vector<TaskSummary> tasks, bool has_token, std::optional<std::string> last_sync);

} // namespace qv::tasks
