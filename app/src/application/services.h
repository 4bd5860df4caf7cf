#pragma once
// What start-up, the exit handler and a few command arms need from subsystems that are built
// on their own. Each subsystem installs its implementation with QV_STARTUP_SERVICE from one of
// its own sources; a service that nobody installed reports that it is not built yet (and does
// nothing), so the program starts with whatever exists. Tests build a Services of their own.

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
namespace modules::registry {
class Registry;
}
namespace pairing {
struct PairingServerState;
struct PairingHeartbeatState;
}
namespace scheduler {
struct SchedulerHandle;
}
namespace pairing_commands {
struct PairingCommands;
}
namespace workspace_sync {
class WorkspaceClient;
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

struct SchedulerConfig {
    uint64_t tick_seconds = 60;
    int64_t lookahead_minutes = 10;
    int64_t backfill_minutes = 5;
    bool enabled = true;
};

struct StartedScheduler {
    std::shared_ptr<scheduler::SchedulerHandle> handle;
    // As the handle reports them.
    uint64_t tick_seconds = 0;
    int64_t lookahead_minutes = 0;
};

struct PairingBind {
    std::string address; // "0.0.0.0", "127.0.0.1", "::1"
    uint16_t port = 0;
    bool ipv6 = false;
};

struct StartedPairingServer {
    std::shared_ptr<pairing::PairingServerState> server;
    uint16_t port = 0;
};

struct WorkspaceStatus {
    bool running = false;
    int64_t last_event_id = 0;
    int64_t tasks_processed = 0;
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
    // The gateway configuration file that start-up checks.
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

    // --- modules -----------------------------------------------------------------------------
    std::function<std::shared_ptr<modules::registry::Registry>(const std::filesystem::path&)> discover_modules;
    std::function<void(modules::registry::Registry&, const std::filesystem::path&)> discover_bundled_into;
    std::function<size_t(const modules::registry::Registry&)> registry_len;

    // --- workspace note sync ---------------------------------------------------------------
    std::function<std::shared_ptr<workspace_sync::WorkspaceClient>(const std::string& base_url, const std::string& jwt)>
        make_workspace_client;
    std::function<void(workspace_sync::WorkspaceClient&, const std::filesystem::path&)> workspace_set_cursor_dir;
    std::function<void(workspace_sync::WorkspaceClient&)> workspace_start;
    std::function<void(workspace_sync::WorkspaceClient&, const std::string& jwt)> workspace_set_jwt;
    std::function<WorkspaceStatus(workspace_sync::WorkspaceClient&)> workspace_status;

    // --- scheduler -------------------------------------------------------------------------
    std::function<Result<StartedScheduler>(const SchedulerConfig&)> spawn_scheduler;
    std::function<void(scheduler::SchedulerHandle&)> stop_scheduler;

    // --- pairing ---------------------------------------------------------------------------
    std::function<std::shared_ptr<pairing_commands::PairingCommands>()> build_pairing_state;
    std::function<Result<void>(pairing_commands::PairingCommands&, const std::filesystem::path&)> restore_identity;
    std::function<Result<StartedPairingServer>(std::shared_ptr<pairing_commands::PairingCommands>, const PairingBind&)>
        pairing_server_start;
    std::function<std::shared_ptr<pairing::PairingHeartbeatState>(std::shared_ptr<pairing_commands::PairingCommands>,
                                                                  std::shared_ptr<pairing::PairingServerState>)>
        pairing_heartbeat_start;
    std::function<void(pairing::PairingHeartbeatState&)> pairing_heartbeat_stop;
    std::function<void(pairing::PairingServerState&)> pairing_server_stop;
};

// Every service set to its "not built yet" stand-in.
Services unbuilt_services();
// The program's services: the stand-ins with every installed implementation on top.
Services& installed_services();

// The line a stand-in prints (standard error): "[quorvane] {what}: not built yet".
void report_not_built(std::string_view what);
// Whether an error is a stand-in's "not built yet" (it has printed its line already).
bool is_not_built(const Error& error);

} // namespace qv::application

#define QV_SERVICES_CONCAT2(a, b) a##b
#define QV_SERVICES_CONCAT(a, b) QV_SERVICES_CONCAT2(a, b)
// QV_STARTUP_SERVICE(member, callable): installs a subsystem's implementation of a service.
#define QV_STARTUP_SERVICE(member, ...)                                                            \
    static const bool QV_SERVICES_CONCAT(qv_service_installed_, __LINE__) = [] {                  \
        ::qv::application::installed_services().member = __VA_ARGS__;                             \
        return true;                                                                               \
    }()
