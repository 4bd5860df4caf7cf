/*
 * Picks the workspace folder from the environment afresh on each call; an override that is not
 * valid UTF-8 is passed over like an empty one, and HOME counts only when USERPROFILE is unset.
 */
#include "workspace/workspace_root.h"

#include "core/env.h"
#include "core/utf8.h"

namespace qv::workspace {

Result<std::filesystem::path> workspace_root()
{
    if (auto ws = env::get("QUORVANE_WORKSPACE"); ws && !ws->empty() && utf8::is_valid(*ws))
        return std::filesystem::path(*ws);
    auto home = env::get("USERPROFILE");
    if (!home)
        home = env::get("HOME");
    if (!home)
        return fail("could not resolve workspace root (no HOME or USERPROFILE)");
    return std::filesystem::path(*home) / ".didideza" / "workspace";
}

} // namespace qv::workspace
