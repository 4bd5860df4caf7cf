#pragma once
// The marketplace commands and the local module commands.

#include <optional>
#include <string>
#include <tuple>

#include "commands/declare.h"
#include "core/json.h"

namespace qv::modules {

struct ListMarketplaceModulesArgs {
    std::optional<std::string> category;
    std::optional<std::string> sort;
};
QV_ARGS(ListMarketplaceModulesArgs, category, sort)

struct ModuleIdArgs {
    std::string module_id;
};
QV_ARGS(ModuleIdArgs, module_id)

struct RunModuleArgs {
    std::string module_id;
    std::string tool;
    Json inputs;
    std::optional<std::string> surface;
};
QV_ARGS(RunModuleArgs, module_id, tool, inputs, surface)

struct ModuleInstallLocalArgs {
    std::string source_path;
};
QV_ARGS(ModuleInstallLocalArgs, source_path)

struct ModuleUninstallArgs {
    std::string id;
};
QV_ARGS(ModuleUninstallArgs, id)

struct ModuleCallArgs {
    std::string command;
    Json params;
};
QV_ARGS(ModuleCallArgs, command, params)

struct ModuleInstallUrlArgs {
    std::string id;
    std::string url;
};
QV_ARGS(ModuleInstallUrlArgs, id, url)

inline constexpr commands::Sync<> LIST_CATEGORIES {"qv_list_categories"};
inline constexpr commands::Sync<ListMarketplaceModulesArgs> LIST_MARKETPLACE_MODULES {"qv_list_marketplace_modules"};
inline constexpr commands::Sync<> LIST_INSTALLED_MODULES {"qv_list_installed_modules", commands::GATEWAY};
inline constexpr commands::Sync<ModuleIdArgs> INSTALL_MODULE {"qv_install_module"};
inline constexpr commands::Sync<ModuleIdArgs> UNINSTALL_MODULE {"qv_uninstall_module"};
inline constexpr commands::Sync<RunModuleArgs> RUN_MODULE {"qv_run_module", commands::GATEWAY};
inline constexpr commands::Sync<> MODULE_LIST {"qv_module_list", commands::GATEWAY};
inline constexpr commands::Sync<ModuleInstallLocalArgs> MODULE_INSTALL_LOCAL {"qv_module_install_local", commands::GATEWAY};
inline constexpr commands::Sync<ModuleUninstallArgs> MODULE_UNINSTALL {"qv_module_uninstall", commands::GATEWAY};
// A module program may take its time: it runs on a thread of its own.
inline constexpr commands::Async<ModuleCallArgs> MODULE_CALL {"qv_module_call", commands::GATEWAY};
// So may a download.
inline constexpr commands::Async<ModuleInstallUrlArgs> MODULE_INSTALL_URL {"qv_module_install_url", commands::GATEWAY};

inline constexpr std::tuple COMMANDS { LIST_CATEGORIES, LIST_MARKETPLACE_MODULES, LIST_INSTALLED_MODULES, INSTALL_MODULE,
                                       UNINSTALL_MODULE, RUN_MODULE, MODULE_LIST, MODULE_INSTALL_LOCAL,
                                       MODULE_UNINSTALL, MODULE_CALL, MODULE_INSTALL_URL };

} // namespace qv::modules

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& modules = qv::modules::COMMANDS;
}
