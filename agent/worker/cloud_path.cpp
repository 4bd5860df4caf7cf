/*
 * Builds request paths and joins them to a base without doubling slashes or the version prefix.
 */
#include "worker/cloud_path.h"

#include <fmt/format.h>

namespace qv::agent::worker {

std::string cloud_url(std::string_view base, std::string_view path)
{
    std::string b(base);
    while (!b.empty() && b.back() == '/')
        b.pop_back();
    // Base host/v1/ has lost its slash above and loses its /v1 here, so path /v1/x gives
    // host/v1/x, not host/v1/v1/x.
    if (b.ends_with("/v1") && path.starts_with("/v1/"))
        b.resize(b.size() - 3);
    return b + std::string(path);
}

std::string agent_run_complete_path(int64_t run_id) { return fmt::format("/v1/agent-runs/{}/complete", run_id); }

std::string workspace_note_path(std::string_view note_id, std::string_view subkey)
{
    return fmt::format("/v1/users/me/workspace/notes/{}/{}", note_id, subkey);
}

} // namespace qv::agent::worker
