#pragma once
// Where the task list and its sync state live.

#include <filesystem>

namespace qv::tasks {

// The application's data folder "tasks" (shell_config::data_folder).
std::filesystem::path tasks_data_dir();

} // namespace qv::tasks
