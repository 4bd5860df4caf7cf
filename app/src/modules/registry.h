#pragma once
// The table of the local modules the program knows: the user's installs under the data folder
// and the modules shipped in the resources. Copies handed out stay valid whatever the table
// does later. Internally locked; callers share it through std::shared_ptr.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.h"
#include "modules/manifest.h"

namespace qv::modules::registry {

struct InstalledModule {
    manifest::ModuleManifest manifest;
    std::filesystem::path install_dir;
};

struct ModuleCommandInfo {
    std::string tauri;
    std::string action;
    std::string description;
};

struct ModuleInfo {
    std::string id;
    std::string name;
    std::optional<std::string> subtitle;
    std::string version;
    std::string description;
    bool installed = true;
    std::optional<std::string> install_dir;
    std::vector<ModuleCommandInfo> commands;
    std::vector<std::string> ui_hooks;
    std::optional<std::string> author;
    std::optional<std::string> publisher_icon;
};
QV_RECORD(ModuleCommandInfo, tauri, action, description)
QV_RECORD(ModuleInfo, id, name, subtitle, version, description, installed, install_dir, commands, ui_hooks, author, publisher_icon)

// Names the installer uses for its working folders beside the installs; scans never register
// them (".tmp", "<id>.tmp-<uuid>", "<id>.old-<uuid>", "__flattened__").
bool is_installer_working_name(std::string_view name);

class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    void register_module(InstalledModule module);
    bool unregister(const std::string& id);
    std::optional<InstalledModule> get(const std::string& id) const;
    std::vector<ModuleInfo> list() const;
    size_t len() const;
    std::optional<std::pair<InstalledModule, std::string>> resolve_command(std::string_view command) const;

    // The scan of the user module folder.
    static std::shared_ptr<Registry> discover(const std::filesystem::path& dir);
    // Adds the modules of the resources folder, keeping user copies.
    void discover_bundled_into(const std::filesystem::path& dir);

private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, InstalledModule> m_modules;
};

ModuleInfo info_of(const InstalledModule& module);

} // namespace qv::modules::registry
