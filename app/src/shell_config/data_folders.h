#pragma once
// The application's folders in the user's data directory.

#include <filesystem>
#include <string_view>

namespace qv::shell_config {

// <data dir of IDENTIFIER>/<name>, else ~/.quorvane/<name>, else "qv-<name>" (relative).
std::filesystem::path data_folder(std::string_view name);

} // namespace qv::shell_config
