#pragma once
// The start-up steps and exit stops that come from other subsystems, as start-up and the exit
// handler call them. The composition root fills them with the subsystems' functions; tests
// build a Services of their own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
namespace proc {
class Child;
}
}

namespace qv::application {

// The outcome of the provider bootstrap as start-up reports it.
struct ProviderBootstrapReport {
    bool configured = false;
    std::string endpoint;
    // The name of the key source: "Env", "SystemDidiDeza", "Existing", "None", "LoginRequired".
    std::string key_source;
};

struct Services {
    // --- gateway files and launcher -------------------------------------------------------
    // Installs the gateway plugin from the resources and prints its outcome line.
    std::function<void(shell::Shell&)> install_gateway_plugin;
    // Migrates the user's gateway configuration and prints its outcome line.
    std::function<void()> migrate_user_config;
    // First-run configuration and legacy fixes; an error ends start-up.
    std::function<Result<void>()> first_run_bootstrap;
    // The provider bootstrap for the free plan; an error ends start-up.
    std::function<Result<ProviderBootstrapReport>()> ensure_provider_config_free;
    std::function<void()> publish_env_key_from_chat_json;
    // The gateway configuration file that start-up checks; fails only while not built.
    std::function<Result<std::filesystem::path>()> didideza_json_path;
    // Starts the launcher (stores its child in AppState) and waits for the gateway.
    std::function<Result<void>(shell::Shell&)> spawn_launcher_and_wait;
    // Stops a launcher child taken out of AppState; failures are ignored.
    std::function<void(std::unique_ptr<proc::Child>)> kill_launcher;
    // The script every page of the main window runs first.
    std::function<std::string()> host_bridge_script;

    // --- account ---------------------------------------------------------------------------
    std::function<void(shell::Shell&)> check_stored_session;
    std::function<void(shell::Shell&)> resolve_plan_and_default_model;
    // How many provider keys were restored into the environment.
    std::function<Result<size_t>(shell::Shell&)> restore_provider_keys_on_boot;

    // --- device pairing --------------------------------------------------------------------
    // Restores the pairing identity, starts the pairing server on host:port and the heartbeat.
    std::function<void(shell::Shell&, const std::string& host, uint16_t port)> start_pairing;
    // Stops the heartbeat, then the pairing server.
    std::function<void()> stop_pairing;
    // --- modules ---------------------------------------------------------------------------
    // Scans the user's and the resources' module folders into the registry (data folder given).
    std::function<void(shell::Shell&, const std::filesystem::path&)> discover_modules;
    // --- background services ---------------------------------------------------------------
    // Starts the agent scheduler thread and keeps its handle in AppState; an error ends start-up.
    std::function<Result<void>(AppState&)> start_agent_scheduler;
};

// Every step set to a stand-in that reports it is not built yet and does nothing (tests set
// the steps they look at).
Services unbuilt_services();

// The line a stand-in prints (standard error): "[quorvane] {what}: not built yet".
void report_not_built(std::string_view what);
// Whether an error is a stand-in's "not built yet" (it has printed its line already).
bool is_not_built(const Error& error);

} // namespace qv::application
