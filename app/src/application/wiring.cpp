#include "application/wiring.h"

#include "account/account.h"
#include "agent_runs/agent_commands.h"
#include "agent_runs/scheduler.h"
#include "application/exit_handler.h"
#include "application/run.h"
#include "application/setup.h"
#include "bootstrap/plugin_install.h"
#include "bootstrap/user_config_migration.h"
#include "calendar/calendar.h"
#include "web_assets/assets.h"
#include "shell_config/shell_config.h"
#include "credential_store/credential_store.h"
#include "core/log.h"
#include "dispatch/dispatcher.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/gateway_lifecycle.h"
#include "gateway_lifecycle/startup_session.h"
#include "pairing/pairing.h"
#include "pairing/pairing_commands.h"
#include "modules/modules.h"
#include "provider_keys/provider_keys.h"
#include "secrets/secrets.h"
#include "app_state/app_state.h"
#include "tasks/task_commands.h"
#include "terminals/terminals.h"
#include "tool_schemas/tool_schemas.h"
#include "updater/updater.h"
#include "voice/voice.h"
#include "workspace/workspace.h"
#include "workspace_sync/workspace_client.h"
#include "workspace_sync/workspace_sync.h"

namespace qv::application {

void install_gateway_hooks()
{
    account::GatewayHooks hooks;
    gateway_config::add_account_hooks(hooks);
    gateway_lifecycle::add_account_hooks(hooks);
    account::set_gateway_hooks(std::move(hooks));
}

Services wired_services(AppState& state, secrets::Vault& vault, credential_store::CredentialStore& credentials,
                        const cloud::Client& cloud)
{
    Services s = unbuilt_services();
    s.install_gateway_plugin = [](shell::Shell&) { log::console_line(bootstrap::install_line(bootstrap::install_vora_plugin())); };
    s.migrate_user_config = [] { log::console_line(migration::outcome_line(migration::migrate_user_config())); };
    s.first_run_bootstrap = [] { return migration::first_run_bootstrap(); };
    s.ensure_provider_config_free = []() -> Result<ProviderBootstrapReport> {
        auto r = TRY(gateway_config::ensure_vora_provider_config_for_tier(account::Tier::Free));
        return ProviderBootstrapReport { r.configured, r.endpoint, std::string(account::key_source_name(r.key_source)) };
    };
    s.publish_env_key_from_chat_json = [] { (void)gateway_config::publish_env_key_from_chat_json(); };
    s.didideza_json_path = []() -> Result<std::filesystem::path> { return gateway_config::didideza_json_path(); };
    s.spawn_launcher_and_wait = [&state, &credentials](shell::Shell&) {
        return gateway_lifecycle::spawn_launcher_and_wait(state, credentials);
    };
    s.kill_launcher = [](std::unique_ptr<proc::Child> child) {
        if (child)
            gateway_lifecycle::stop_launcher_child(*child);
    };
    s.host_bridge_script = [] { return std::string(web_assets::host_bridge_script()); };
    s.check_stored_session = [&state, &cloud](shell::Shell&) {
        gateway_lifecycle::validate_vora_key_at_startup(cloud, &state);
        gateway_lifecycle::purge_dead_vora_key(&state);
    };
    s.resolve_plan_and_default_model = [&cloud](shell::Shell&) {
        gateway_lifecycle::seed_agents_default_model(gateway_lifecycle::resolve_tier_at_startup(cloud));
    };
    s.restore_provider_keys_on_boot = [&vault](shell::Shell&) { return provider_keys::restore_provider_keys_on_boot(vault); };
    s.start_pairing = [&state](shell::Shell& app, const std::string& host, uint16_t port) {
        auto dir = app.app_data_dir();
        pairing::start_pairing_services(state, dir ? std::optional(*dir) : std::nullopt, host, port);
    };
    s.stop_pairing = [&state] { pairing::stop_pairing_services(state); };
    s.discover_modules = [&state](shell::Shell& app, const std::filesystem::path& data_dir) { modules::discover_at_startup(app, state, data_dir); };
    s.start_agent_scheduler = [&cloud](AppState& st) -> Result<void> {
        auto handle = TRY(agent_runs::spawn(agent_runs::SchedulerConfig { 60, 10, 5, true }, cloud));
        log::console(fmt::format("agent scheduler started (tick={}s, lookahead={}min)", handle.config().tick_seconds,
                                      handle.config().lookahead_minutes));
        st.agent_scheduler.set(std::make_shared<agent_runs::SchedulerHandle>(std::move(handle)));
        return {};
    };
    return s;
}

void register_all_commands(dispatch::Registry& registry, const dispatch::Deps& deps)
{
    gateway_lifecycle::register_commands(registry, deps);
    voice::register_commands(registry, deps);
    account::register_commands(registry, deps);
    gateway_config::register_commands(registry, deps);
    tools::schemas::register_commands(registry, deps);
    secrets::register_commands(registry, deps);
    provider_keys::register_commands(registry, deps);
    tasks::register_commands(registry, deps);
    pairing::register_commands(registry, deps);
    terminals::register_commands(registry, deps);
    modules::register_commands(registry, deps);
    agent_runs::register_commands(registry, deps);
    workspace::register_commands(registry, deps);
    calendar::register_commands(registry, deps);
    workspace_sync::register_commands(registry, deps);
}

Program::Program(shell::Shell& app)
    : Program(app, credential_store::make_secret_service_store())
{
}

Program::Program(shell::Shell& app, std::shared_ptr<credential_store::CredentialStore> credentials,
                 std::optional<Services> services, Clock& clock)
    : m_app(app)
    , m_state(std::make_shared<AppState>())
    , m_credentials(std::move(credentials))
    , m_vault(std::make_unique<secrets::Vault>([&app] { return app.app_data_dir(); }, *m_credentials,
                                               std::string(shell_config::IDENTIFIER)))
    , m_ephemerals(std::make_unique<secrets_friendly::EphemeralPool>())
    , m_cloud(cloud::Context { .clock = &clock })
    , m_deps { .shell = app, .state = *m_state, .vault = *m_vault, .ephemerals = *m_ephemerals, .credentials = *m_credentials, .clock = clock,
               .cloud = m_cloud }
    , m_services(services ? std::move(*services) : wired_services(*m_state, *m_vault, *m_credentials, m_cloud))
{
    install_gateway_hooks();
    // A writer killed between its temporary file and the rename leaves the file (with the
    // token, or the sealed vault) behind, and nothing would ever rename or remove it.
    (void)gateway_config::remove_stale_temporaries();
    (void)m_vault->remove_stale_temporaries();
    // Subsystems still to come say so where the program would build them.
    m_state->pairing = pairing::build_pairing_state();
    {
        auto ws = read_workspace_env();
        m_state->workspace_client.set(workspace_sync::WorkspaceClient::with_cursor_dir(ws.base_url, ws.jwt, std::nullopt));
    }

    register_all_commands(m_registry, m_deps);
    m_dispatcher = std::make_unique<dispatch::Dispatcher>(m_registry, m_deps);
    app.set_command_handler(m_dispatcher->handler(), m_dispatcher->lane());
    updater::add_operations(app);
    // Exit does not wait for a command in flight: the calls queued behind it are refused and
    // the command finishes on its own, its answer dropped.
    app.add_run_event_callback([this, release = m_dispatcher->releaser()](shell::RunEvent event) {
        if (event == shell::RunEvent::ExitRequested || event == shell::RunEvent::Exit)
            release();
        exit_handler(*m_state, m_services, event);
    });
}

Program::~Program()
{
    stop_commands();
}

Result<void> Program::setup()
{
    return application::setup(m_app, *m_state, m_services);
}

void Program::stop_commands()
{
    m_dispatcher.reset();
}

bool Program::commands_in_flight()
{
    return (m_dispatcher && m_dispatcher->busy()) || m_app.background_work_running();
}

} // namespace qv::application
