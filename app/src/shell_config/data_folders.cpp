#include "shell_config/data_folders.h"

#include "core/paths.h"
#include "core/utf8_path.h"
#include "shell_config/shell_config.h"

namespace qv::shell_config {

std::filesystem::path data_folder(std::string_view name)
{
    if (auto dir = paths::data_dir_for(IDENTIFIER))
        return *dir / name;
    if (auto home = paths::home(); home && !home->empty())
        return utf8_path(*home) / ".quorvane" / name;
    return "qv-" + std::string(name);
}

} // namespace qv::shell_config
