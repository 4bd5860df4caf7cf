#pragma once
// Installs the gateway plugin shipped in the resources (vora-plugin) into the gateway's
// extensions folder, copying only when a shipped file changed.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace qv::bootstrap {

enum class CopyResult { Unchanged, Installed, SourceMissing };

struct PluginInstall {
    CopyResult result;
    std::filesystem::path destination;
};

inline constexpr const char* PLUGIN_MARKER_NAME = ".quorvane-installed-sha256";

// One line "name sha256hex\n" per shipped file present in `source`, in the fixed file order.
Result<std::string> plugin_manifest_text(const std::filesystem::path& source);

Result<PluginInstall> install_vora_plugin();
Result<PluginInstall> install_vora_plugin_from(const std::filesystem::path& source, const std::filesystem::path& destination);

// The line start-up prints for an outcome.
std::string install_line(const Result<PluginInstall>& outcome);

} // namespace qv::bootstrap
