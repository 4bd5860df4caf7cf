/*
 * Picks the resources folder: an environment setting in valid UTF-8 wins without a look at the
 * disk, then the nearest folder above the executable whose "resources" holds the gateway script,
 * then the source tree's path.
 */
#include "core/resources.h"

#include <system_error>

#include "core/env.h"
#include "core/process.h"
#include "core/utf8.h"

namespace qv {

std::filesystem::path resources_dir_for(const std::optional<std::filesystem::path>& exe)
{
    if (auto dir = env::get(RESOURCES_DIR_ENV); dir && utf8::is_valid(*dir))
        return std::filesystem::path(*dir);
    if (exe) {
        std::error_code ec;
        for (auto d = exe->parent_path(); !d.empty(); d = d.parent_path()) {
            auto candidate = d / "resources";
            if (std::filesystem::is_regular_file(candidate / GATEWAY_SCRIPT, ec))
                return candidate;
            // A root is its own parent, so the climb would not end without this.
            if (d == d.parent_path())
                break;
        }
    }
    return std::filesystem::path(DEV_RESOURCES_DIR);
}

std::filesystem::path resources_dir() { return resources_dir_for(proc::current_exe()); }

} // namespace qv
