/*
 * Takes the folder from APPDATA, treating a value that is not UTF-8 as unset, and leaves the
 * joining to windows_system_didideza_json_path.
 */
#include "cloud/connection.h"

#include "core/env.h"
#include "core/utf8.h"
#include "core/utf8_path.h"

namespace qv::cloud {

std::optional<std::filesystem::path> system_didideza_json_path()
{
    auto appdata = env::get("APPDATA");
    if (appdata && !utf8::is_valid(*appdata))
        appdata.reset();
    auto path = windows_system_didideza_json_path(appdata);
    if (!path)
        return std::nullopt;
    return utf8_path(*path);
}

} // namespace qv::cloud
