/*
 * Finds the user's folders and shells from HOME, XDG_DATA_HOME and PATH, keeping no state of its
 * own between calls.
 */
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
        // A relative value is passed over rather than resolved, as its meaning would change with
        // the working directory; HOME then decides.
        if (base.is_absolute())
            return base / identifier;
    }
    if (auto home = home_nonblank())
        return std::filesystem::path(*home) / ".local" / "share" / identifier;
    return fail("no home directory: neither XDG_DATA_HOME nor HOME is set", "no_home");
}

std::optional<std::filesystem::path> find_on_path(std::string_view name)
{
    auto path = env::get("PATH");
    if (!path || !utf8::is_valid(*path))
        return std::nullopt;
    std::string_view rest(*path);
    while (true) {
        size_t colon = rest.find(':');
        // Without a colon, substr(0, npos) takes the whole rest. "/bin::/usr/bin" gives "/bin", an
        // empty entry and "/usr/bin".
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            auto candidate = std::filesystem::path(std::string(entry)) / name;
            std::error_code ec;
            // The error_code form does not throw on a folder that cannot be searched; such an
            // entry counts as not found and the search goes on.
            if (std::filesystem::exists(candidate, ec))
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::vector<std::string> installed_shells()
{
    std::vector<std::string> out;
    for (auto shell : PATH_SHELLS)
        if (find_on_path(shell))
            out.emplace_back(shell);
    return out;
}

} // namespace qv::paths
