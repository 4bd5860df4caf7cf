#pragma once
// The user's folders: the home directory as the environment gives it, and the data directory
// of an application (XDG on Linux, the roaming application-data folder on Windows).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace qv::paths
