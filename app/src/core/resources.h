#pragma once
// The folder of resources shipped beside the programs (gateway start script and its node
// modules, the gateway plugin, bundled modules, terminal and workflow files).

#include <filesystem>
#include <optional>

namespace qv {

// Set by the packaged application's environment to the installed resources folder.
inline constexpr const char* RESOURCES_DIR_ENV = "QV_RESOURCES_DIR";
// The gateway start script, the file that marks a resources folder.
inline constexpr const char* GATEWAY_SCRIPT = "quorvane-gateway.mjs";
// Where the resources live in the source tree, relative to the current directory.
inline constexpr const char* DEV_RESOURCES_DIR = "app/resources";

// Never fails; the path returned need not exist. Not cached: each call looks again.
std::filesystem::path resources_dir();

// The same search for a given executable path (nothing: the executable is unknown).
std::filesystem::path resources_dir_for(const std::optional<std::filesystem::path>& exe);

} // namespace qv
