#include "tasks/task_records.h"

namespace qv::tasks {

TasksPage make_tasks_page(std::vector<TaskSummary> tasks, bool has_token, std::optional<std::string> last_sync)
{
    TasksPage page;
    for (const auto& task : tasks)
        page.by_date[task.date].push_back(task);
    page.tasks = std::move(tasks);
    page.has_token = has_token;
    page.last_sync = std::move(last_sync);
    return page;
}

} // namespace qv::tasks
