#pragma once
// The user's folders: the home directory as the environment gives it, the data directory of an
// application (XDG on Linux, the roaming application-data folder on Windows), and the programs
// the PATH holds.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::paths {

// $HOME (Windows: %USERPROFILE%) when it is set and valid UTF-8 (it may be empty).
std::optional<std::string> home();
// The same variable when it is set and not only ASCII white space.
std::optional<std::string> home_nonblank();

// $XDG_DATA_HOME/<identifier> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<identifier>; error code "no_home" when neither is set. Windows:
// <roaming application-data folder>\<identifier>, "no_home" when the system gives none.
Result<std::filesystem::path> data_dir_for(std::string_view identifier);

// The first entry of $PATH (split at ":", empty entries skipped) under which `name` exists
// (links followed; a folder counts too); none when PATH is unset or not valid UTF-8.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// The interactive shells a terminal starts from the PATH, in the order the terminal offers them.
inline constexpr std::array<std::string_view, 3> PATH_SHELLS { "bash", "sh", "zsh" };
// Those of them the PATH holds.
std::vector<std::string> installed_shells();

} // namespace qv::paths
