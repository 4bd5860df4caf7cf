#include "tasks/data_dir.h"

#include "shell_config/data_folders.h"

namespace qv::tasks {

std::filesystem::path tasks_data_dir() { return shell_config::data_folder("tasks"); }

} // namespace qv::tasks
