#pragma once
// The local task list: the record, tasks.json and sync_state.json beside it.
// Every read-change-write of tasks.json holds a TaskFileHold; writes are atomic.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/file_lock.h"
#include "core/json.h"

namespace qv::tasks {

enum class Priority { Low, Medium, High };

const char* priority_name(Priority p);
// Absent gives medium; otherwise lower-cased "high" / "low", everything else medium.
Priority parse_priority(const std::optional<std::string>& text);

struct Task {
    std::optional<std::string> local_id;
    std::string name;
    std::string description;
    Priority priority = Priority::Medium;
    bool completed = false;
    std::string date;
    std::optional<std::string> updated_at;

    // Both stamp updated_at with `clock`'s time.
    static Task make(std::string name, std::string description, Priority priority, std::string date, Clock& clock);
    void update(std::optional<std::string> name, std::optional<std::string> description, std::optional<Priority> priority,
                std::optional<std::string> date, std::optional<bool> completed, Clock& clock);
    const std::string& ensure_local_id();
};

using TaskList = std::vector<Task>;

// sync_state.json: the time of the last pull, null before the first.
struct SyncState {
    std::optional<std::string> last_sync;

    static constexpr record::Rules RULES { .objects_only = true };
};
QV_RECORD(SyncState, last_sync)

// UTC, whole seconds, "+00:00".
std::string now_iso8601(Clock& clock);
// Today in the local time zone as YYYY-MM-DD.
std::string local_today(Clock& clock);
// Whether the whole text is a real calendar date in the form %Y-%m-%d.
bool is_calendar_date(std::string_view text);

// Held around every read-change-write of a task file: threads of this process wait on an
// in-process lock, other processes (the desktop, qv-dispatch) on the lock file beside the
// task file. sync_state.json is written under its own lock as well.
class TaskFileHold {
public:
    // `create`: make the task folder (private) when missing, for a cycle that writes. Without
    // it a missing folder is held by the in-process lock alone: there is no list to read then,
    // and `folder_missing()` says so, so the cycle answers from the empty list and writes nothing.
    static Result<TaskFileHold> take(const std::filesystem::path& tasks_path, bool create);
    bool folder_missing() const { return !m_processes.held(); }

private:
    TaskFileHold(std::unique_lock<std::mutex> threads, fs::FileLock processes)
        : m_threads(std::move(threads))
        , m_processes(std::move(processes))
    {
    }
    std::unique_lock<std::mutex> m_threads;
    fs::FileLock m_processes;
};

// Removes what killed writers of tasks.json and sync_state.json in `dir` left behind, each
// under its file's lock. Returns how many went.
size_t remove_stale_temporaries(const std::filesystem::path& dir);

std::filesystem::path default_data_dir();
std::filesystem::path default_tasks_path();
// A legacy file is migrated on the way (its tasks stamped with `clock`'s time) and written back.
Result<TaskList> load_tasks(const std::filesystem::path& path, Clock& clock);
Result<void> save_tasks(const std::filesystem::path& path, const TaskList& tasks);
std::string render_tasks(const TaskList& tasks);
// The directory that holds the task file's neighbours (sync state, token).
std::filesystem::path tasks_dir_for(const std::filesystem::path& tasks_path);
std::filesystem::path sync_state_path_for(const std::filesystem::path& tasks_path);
Result<SyncState> load_sync_state_for(const std::filesystem::path& tasks_path);
Result<void> save_sync_state_for(const std::filesystem::path& tasks_path, const SyncState& state);
Task migrate_legacy_task(const Json& value, Clock& clock);

} // namespace qv::tasks
