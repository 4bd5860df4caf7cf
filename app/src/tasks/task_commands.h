#pragma once
// The local task commands over one task file, and the registration of every task command.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "dispatch/feature.h"
#include "tasks/commands.h"
#include "tasks/task_records.h"
#include "tasks/task_store.h"

namespace qv::tasks {

// A task or agent command's result; its error's code and message are answered as a
// TaskCommandError record.
template<typename T>
using CommandResult = Result<T>;

TasksPage page_from(const TaskList& list, const std::filesystem::path& tasks_path, bool has_token);

CommandResult<TasksPage> tasks_page(const std::filesystem::path& tasks_path, bool has_token, Clock& clock);
CommandResult<TaskSummary> task_add(const std::filesystem::path& tasks_path, const AddTaskArgs& args, Clock& clock);
CommandResult<TaskSummary> task_update(const std::filesystem::path& tasks_path, const UpdateTaskArgs& args, Clock& clock);
CommandResult<TaskSummary> task_done(const std::filesystem::path& tasks_path, const std::string& local_id, bool completed,
                                      Clock& clock);
CommandResult<bool> task_delete(const std::filesystem::path& tasks_path, const std::string& local_id, Clock& clock);

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// The task commands; the clean-up is that of the task file and the sync state.
class TasksFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "tasks"; }
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override { tasks::register_commands(registry, deps); }
};

} // namespace qv::tasks
