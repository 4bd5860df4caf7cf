#include "cloud/connection.h"

namespace qv::cloud {

std::optional<std::string> windows_system_didideza_json_path(const std::optional<std::string>& appdata)
{
    if (!appdata)
        return std::nullopt;
    std::string dir = *appdata;
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    // No dot before the folder's name, unlike the Linux form.
    return dir + "didideza\\didideza.json";
}

} // namespace qv::cloud
