#pragma once
// Where the task list, its sync state and the agent runs live.

#include <filesystem>

namespace qv::tasks {

// <data dir of the application id>/tasks, else ~/.quorvane/tasks, else "qv-tasks".
std::filesystem::path tasks_data_dir();

} // namespace qv::tasks
