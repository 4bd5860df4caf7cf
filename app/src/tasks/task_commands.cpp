/*
 * Runs the local task commands, each as one cycle: take the hold on the task file, load the list,
 * look up or change a task, save, and answer with a summary. The hold is a local variable, so it
 * lasts until the function returns and covers both the read and the write. Errors get a
 * command-level code on the way out, and the handlers at the end turn results into dispatcher
 * replies. A missing task folder counts as an empty list, except when adding, which creates it.
 */
#include "tasks/task_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "cloud/client.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "tasks/data_dir.h"
#include "tasks/task_sync.h"
#include "tasks/task_token.h"

namespace qv::tasks {

namespace stdfs = std::filesystem;

namespace {

std::unexpected<Error> command_error(std::string code, std::string message)
{
    return fail(std::move(message), std::move(code));
}

// Whatever went wrong, the caller sees the code load_failed; the cause's message is kept and its
// own code is replaced.
Result<TaskList> read_list(const stdfs::path& path, Clock& clock)
{
    auto list = load_tasks(path, clock);
    if (!list)
        return command_error("load_failed", std::move(list.error().message));
    return list;
}

Result<void> write_list(const stdfs::path& path, const TaskList& list)
{
    if (auto saved = save_tasks(path, list); !saved)
        return command_error("save_failed", std::move(saved.error().message));
    return {};
}

// The hold of a cycle; a failure to take it fails the command with `code`.
Result<TaskFileHold> hold(const stdfs::path& path, bool create, const char* code)
{
    // The caller picks the code because the same failure means different things: task_add reports
    // save_failed, the others load_failed.
    auto held = TaskFileHold::take(path, create);
    if (!held)
        return command_error(code, std::move(held.error().message));
    return held;
}

// Gives the first match, or null. A task without a local_id never matches. The pointer goes into
// the vector, so it must not be used after the list grows or shrinks.
Task* find_task(TaskList& list, const std::string& local_id)
{
    auto it = std::find_if(list.begin(), list.end(), [&](const Task& t) { return t.local_id && *t.local_id == local_id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

TasksPage page_from(const TaskList& list, const stdfs::path& tasks_path, bool has_token)
{
    std::vector<TaskSummary> summaries;
    summaries.reserve(list.size());
    for (const auto& t : list)
        summaries.push_back(summary_of(t));
    std::optional<std::string> last_sync;
    // A sync state that cannot be read leaves last_sync null instead of failing the page.
    if (auto state = load_sync_state_for(tasks_path))
        last_sync = state->last_sync;
    return make_tasks_page(std::move(summaries), has_token, std::move(last_sync));
}

CommandResult<TasksPage> tasks_page(const stdfs::path& tasks_path, bool has_token, Clock& clock)
{
    // Showing the page needs the hold too, because load_tasks may convert a legacy file and write
    // it back.
    auto held = TRY(hold(tasks_path, false, "load_failed"));
    if (held.folder_missing())
        return page_from({}, tasks_path, has_token);
    auto list = TRY(read_list(tasks_path, clock));
    return page_from(list, tasks_path, has_token);
}

CommandResult<TaskSummary> task_add(const stdfs::path& tasks_path, const AddTaskArgs& args, Clock& clock)
{
    auto held = TRY(hold(tasks_path, true, "save_failed"));
    auto list = TRY(read_list(tasks_path, clock));
    // An empty date counts as absent and becomes today. The check below runs before the list
    // changes, so a bad date adds nothing; "2024-02-30" is refused, "2024-3-5" is accepted and
    // stored as typed.
    std::string date = args.date && !args.date->empty() ? *args.date : local_today(clock);
    if (!is_calendar_date(date))
        return command_error("invalid_date", fmt::format("invalid date '{}', expected YYYY-MM-DD", date));
    list.push_back(Task::make(args.name, args.description.value_or(""), parse_priority(args.priority), date, clock));
    TRY(write_list(tasks_path, list));
    return summary_of(list.back());
}

CommandResult<TaskSummary> task_update(const stdfs::path& tasks_path, const UpdateTaskArgs& args, Clock& clock)
{
    auto held = TRY(hold(tasks_path, false, "load_failed"));
    TaskList list;
    if (!held.folder_missing())
        list = TRY(read_list(tasks_path, clock));
    // Parsed only when given: parse_priority turns an absent text into medium, which update would
    // then take as a change and overwrite the stored priority.
    std::optional<Priority> priority;
    if (args.priority)
        priority = parse_priority(args.priority);
    Task* task = find_task(list, args.local_id);
    if (!task)
        return command_error("not_found", fmt::format("no task with local_id '{}'", args.local_id));
    task->update(args.name, args.description, priority, args.date, args.completed, clock);
    auto out = summary_of(*task);
    TRY(write_list(tasks_path, list));
    return out;
}

CommandResult<TaskSummary> task_done(const stdfs::path& tasks_path, const std::string& local_id, bool completed, Clock& clock)
{
    auto held = TRY(hold(tasks_path, false, "load_failed"));
    // With no folder the list stays empty, so the lookup below answers not_found and nothing is
    // created on disk.
    TaskList list;
    if (!held.folder_missing())
        list = TRY(read_list(tasks_path, clock));
    Task* task = find_task(list, local_id);
    if (!task)
        return command_error("not_found", fmt::format("no task with local_id '{}'", local_id));
    task->completed = completed;
    task->updated_at = now_iso8601(clock);
    auto out = summary_of(*task);
    TRY(write_list(tasks_path, list));
    return out;
}

CommandResult<bool> task_delete(const stdfs::path& tasks_path, const std::string& local_id, Clock& clock)
{
    auto held = TRY(hold(tasks_path, false, "load_failed"));
    TaskList list;
    if (!held.folder_missing())
        list = TRY(read_list(tasks_path, clock));
    auto before = list.size();
    // Removes every task with this id, unlike find_task, which stops at the first. An unchanged
    // size means no match: the answer is false, not an error, and the file is not rewritten.
    std::erase_if(list, [&](const Task& t) { return t.local_id && *t.local_id == local_id; });
    if (list.size() == before)
        return false;
    TRY(write_list(tasks_path, list));
    return true;
}

namespace {

using dispatch::ArmResult;
using dispatch::Call;
using Reply = std::function<void(ArmResult)>;

template<typename T>
ArmResult to_arm(const CommandResult<T>& r)
{
    if (!r)
        return std::unexpected(dispatch::to_reply(command_error_record(r.error())));
    // Plain bools and strings become JSON values directly; everything else is a record that
    // to_reply converts.
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>)
        return OrderedJson(*r);
    else
        return dispatch::to_reply(*r);
}

// The cloud client's token is asked first and settles the answer; only without it is the stored
// one loaded. A failed load counts as no token.
bool has_token(const dispatch::Deps& deps, const stdfs::path& tasks_path)
{
    if (deps.cloud.token())
        return true;
    auto stored = load_task_token(deps.credentials, tasks_path);
    return stored && stored->has_value();
}

} // namespace

// Each handler works out the path and takes the clock from its own call, so nothing is captured at
// registration.
void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(TASKS_PAGE, [](Call& call, Reply reply) {
        auto path = default_tasks_path();
        reply(to_arm(tasks_page(path, has_token(call.deps, path), call.deps.clock)));
    });
    registry.add(TASK_ADD, [](Call& call, const TaskAddCall& a, Reply reply) {
        reply(to_arm(task_add(default_tasks_path(), a.args, call.deps.clock)));
    });
    registry.add(TASK_UPDATE, [](Call& call, const TaskUpdateCall& a, Reply reply) {
        reply(to_arm(task_update(default_tasks_path(), a.args, call.deps.clock)));
    });
    registry.add(TASK_DONE, [](Call& call, const TaskDoneArgs& a, Reply reply) {
        reply(to_arm(task_done(default_tasks_path(), a.local_id, a.completed, call.deps.clock)));
    });
    registry.add(TASK_DELETE, [](Call& call, const TaskDeleteArgs& a, Reply reply) {
        reply(to_arm(task_delete(default_tasks_path(), a.local_id, call.deps.clock)));
    });
    register_sync_commands(registry);
}

// The tasks:: qualifier is needed, since the bare name would find this member instead of the free
// function. The count of removed files is dropped.
void TasksFeature::remove_stale_temporaries(const dispatch::Deps&) { (void)tasks::remove_stale_temporaries(tasks_data_dir()); }

} // namespace qv::tasks
