#pragma once
// The last workspace event each signed-in user has seen, in <cursor dir>/workspace/cursor.json,
// so that a restart resumes instead of replaying or skipping history.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::workspace_cursor {

using Console = std::function<void(std::string_view)>;

std::filesystem::path cursor_path(const std::filesystem::path& cursor_dir);

// The stored event id of the user, or nothing. A file that does not parse is reported,
// deleted and counts as none.
std::optional<int64_t> load_cursor(const std::filesystem::path& cursor_dir, const std::string& user_id,
                                   const Console& console = {});
// Records `event_id` when it moves the user's cursor forward. The file is replaced
// atomically, so a crash leaves the old cursors or the new ones.
void save_cursor(const std::filesystem::path& cursor_dir, const std::string& user_id, int64_t event_id,
                 const Console& console = {});
// `sub`, else `user_id`, else `uid` of the token's claims (unverified), or "".
std::string user_id_from_jwt(std::string_view jwt);

// The file's reading and writing, apart for tests.
Result<std::map<std::string, int64_t>> parse_cursor_file(std::string_view text);
std::string write_cursor_file(const std::map<std::string, int64_t>& cursors);

} // namespace qv::workspace_cursor
