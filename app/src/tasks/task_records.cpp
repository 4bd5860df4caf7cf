/*
 * Turns stored tasks into the records that commands answer with, singly or as a page.
 */
#include "tasks/task_records.h"

namespace qv::tasks {

TaskSummary summary_of(const Task& task)
{
    return TaskSummary { task.local_id, task.name, task.description, priority_name(task.priority), task.completed, task.date, task.updated_at };
}

TasksPage make_tasks_page(std::vector<TaskSummary> tasks, bool has_token, std::optional<std::string> last_sync)
{
    TasksPage page;
    // Tasks are copied into their date groups before the vector is moved into the page; moving
    // first would leave nothing to group.
    for (const auto& task : tasks)
        page.by_date[task.date].push_back(task);
    page.tasks = std::move(tasks);
    page.has_token = has_token;
    page.last_sync = std::move(last_sync);
    return page;
}

} // namespace qv::tasks
