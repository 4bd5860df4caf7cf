/*
 * Builds the path from the home directory without checking the file; vora_member does that when
 * reading.
 */
#include "cloud/connection.h"

#include "core/paths.h"

namespace qv::cloud {

std::optional<std::filesystem::path> system_didideza_json_path()
{
    auto home = paths::home();
    if (!home)
        return std::nullopt;
    return std::filesystem::path(*home) / ".didideza" / "didideza.json";
}

} // namespace qv::cloud
