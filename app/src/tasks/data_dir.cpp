#include "tasks/data_dir.h"

#include "core/paths.h"
#include "shell_config/shell_config.h"

namespace qv::tasks {

std::filesystem::path tasks_data_dir()
{
    if (auto dir = paths::data_dir_for(shell_config::IDENTIFIER))
        return *dir / "tasks";
    if (auto home = paths::home(); home && !home->empty())
        return std::filesystem::path(*home) / ".quorvane" / "tasks";
    return "qv-tasks";
}

} // namespace qv::tasks
