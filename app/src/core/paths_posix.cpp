#include "core/paths.h"

#include "core/env.h"
#include "core/utf8.h"

namespace qv::paths {

std::optional<std::string> home()
{
    auto value = env::get("HOME");
    if (!value || !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

std::optional<std::string> home_nonblank() { return env::get_nonblank("HOME"); }

Result<std::filesystem::path> data_dir_for(std::string_view identifier)
{
    if (auto xdg = env::get_nonblank("XDG_DATA_HOME")) {
        std::filesystem::path base(*xdg);
        if (base.is_absolute())
            return base / identifier;
    }
    if (auto home = home_nonblank())
        return std::filesystem::path(*home) / ".local" / "share" / identifier;
    return fail("no home directory: neither XDG_DATA_HOME nor HOME is set", "no_home");
}

} // namespace qv::paths
