#pragma once
// The module manifest installer.json: strict reading (unknown keys skipped, a missing required
// key or a key given twice refused), the written form with all thirteen keys, and the check of
// a module's lowest accepted application version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/version.h"

namespace qv::modules::manifest {

struct BinarySpec {
    std::string name;
    std::string type;
};

struct CommandSpec {
    std::string tauri;
    std::string action;
    std::string description;
};

struct AssetSpec {
    std::string name;
    std::string kind;
    std::optional<std::string> download_url;
    std::optional<uint64_t> size_bytes;
    std::optional<std::string> sha256;
};

struct ModuleManifest {
    std::string id;
    std::string name;
    std::optional<std::string> subtitle;
    std::string version;
    std::string min_qv_version;
    std::string description;
    BinarySpec binary;
    std::vector<CommandSpec> commands;
    std::vector<std::string> ui_hooks;
    std::vector<AssetSpec> assets;
    std::optional<std::string> author;
    std::optional<std::string> homepage;
    std::optional<std::string> publisher_icon;
};

inline constexpr std::string_view MANIFEST_FILE = "installer.json";
// The application version modules are checked against.
inline constexpr std::string_view QV_VERSION = build::VERSION;

std::string default_binary_type();

// The JSON reader's message on failure ("missing field `binary`", "duplicate field `id`", ...).
Result<ModuleManifest> parse(std::string_view text);
OrderedJson to_json(const ModuleManifest& manifest);

// Reads <dir>/installer.json; every failure is ManifestInvalid.
Result<ModuleManifest> load_from_dir(const std::filesystem::path& dir);

// A program name the dispatcher may join under the module's bin folder: one plain file name.
bool is_plain_file_name(std::string_view name);

// Succeeds when QV_VERSION ranks at or above `minQvVersion` (or either does not parse, with a
// console line); the failure is a plain text.
Result<void> assert_version_compatible_with_module(const ModuleManifest& manifest);

} // namespace qv::modules::manifest
