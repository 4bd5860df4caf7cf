#pragma once
// The cloud paths of the run report, and the one way they are joined to the base.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::agent::worker {

std::string cloud_url(std::string_view base, std::string_view path);
std::string agent_run_complete_path(int64_t run_id);
std::string workspace_note_path(std::string_view note_id, std::string_view subkey);

} // namespace qv::agent::worker
