/*
 * Builds the whole program around one shell: the shared state, the features, the command table and
 * the exit order. The constructor adds the features in start-up order, clears their stale
 * temporary files, sorts out those that must be stopped, and then lets them register commands
 * before the dispatcher is attached to the shell. Start-up itself runs later through setup(), and
 * the run event callback stops the features. Commands end with stop_commands(), which the
 * destructor also calls.
 */
#include "application/wiring.h"

#include <algorithm>
#include <iterator>

#include "account/account.h"
#include "agent_runs/agent_runs.h"
#include "app_state/app_state.h"
#include "application/exit_handler.h"
#include "application/run.h"
#include "application/setup.h"
#include "bootstrap/bootstrap.h"
#include "calendar/calendar.h"
#include "core/log.h"
#include "credential_store/credential_store.h"
#include "dispatch/dispatcher.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/gateway_lifecycle.h"
#include "main_window/main_window.h"
#include "modules/modules.h"
#include "pairing/pairing.h"
#include "provider_keys/provider_keys.h"
#include "secrets/friendly.h"
#include "secrets/secrets.h"
#include "secrets/vault.h"
#include "shell_config/shell_config.h"
#include "tasks/task_commands.h"
#include "terminals/terminals.h"
#include "tool_schemas/tool_schemas.h"
#include "updater/updater.h"
#include "voice/voice.h"
#include "web_assets/assets.h"
#include "workspace/workspace.h"
#include "workspace_sync/workspace_sync.h"

namespace qv::application {

// Uses the system's secret service for credentials and leaves the clock at its default.
Program::Program(shell::Shell& app)
    : Program(app, credential_store::make_secret_service_store())
{
}

// The vault dereferences the credentials, and the dependencies dereference the state, the vault
// and the pool. Members are initialised in the order of their declaration, so the class must
// declare those before their users.
Program::Program(shell::Shell& app, std::shared_ptr<credential_store::CredentialStore> credentials, Clock& clock)
    : m_app(app)
    , m_state(std::make_shared<AppState>())
    , m_credentials(std::move(credentials))
    , m_vault(std::make_unique<secrets::Vault>([&app] { return app.app_data_dir(); }, *m_credentials,
                                               std::string(shell_config::IDENTIFIER), clock))
    , m_ephemerals(std::make_unique<secrets_friendly::EphemeralPool>())
    , m_cloud(cloud::Context { .clock = clock })
    , m_deps { .shell = app, .state = *m_state, .vault = *m_vault, .ephemerals = *m_ephemerals, .credentials = *m_credentials, .clock = clock,
               .cloud = m_cloud }
{
    // Every subsystem once, in start-up order; one that leaves something running has its place
    // in the exit order beside it.
    add(std::make_unique<bootstrap::GatewayFilesFeature>());
    // Kept because the gateway feature needs this object. The gateway is in turn used by the
    // account and workspace features below, so these lines cannot be reordered freely.
    auto& provider = add(std::make_unique<gateway_config::ProviderBootstrapFeature>());
    add(std::make_unique<gateway_lifecycle::StoredSessionFeature>());
    add(std::make_unique<gateway_config::ConfigCheckFeature>());
    add(std::make_unique<provider_keys::ProviderKeysFeature>(*m_vault));
    auto& gateway = add(std::make_unique<gateway_lifecycle::GatewayFeature>(provider, *m_state, *m_credentials, clock), ExitPlace { 1 });
    add(std::make_unique<main_window::MainWindowFeature>(web_assets::main_window_script()));
    add(std::make_unique<modules::ModulesFeature>(), ExitPlace { 5 });
    add(std::make_unique<workspace_sync::WorkspaceSyncFeature>(clock), ExitPlace { 6 });
    add(std::make_unique<agent_runs::AgentRunsFeature>(), ExitPlace { 3 });
    add(std::make_unique<pairing::PairingFeature>(clock), ExitPlace { 2 }); // the heartbeat, then the server
    // No start-up step.
    add(std::make_unique<terminals::TerminalsFeature>(app, clock), ExitPlace { 4 }); // sessions and workflow runs
    add(std::make_unique<account::AccountFeature>(gateway.account_side()));
    add(std::make_unique<dispatch::CommandsFeature>("voice", voice::register_commands));
    add(std::make_unique<dispatch::CommandsFeature>("tool schemas", tools::schemas::register_commands));
    add(std::make_unique<secrets::SecretsFeature>());
    add(std::make_unique<tasks::TasksFeature>());
    // The lambda refers to the chat window inside the gateway feature, so that feature must live
    // at least as long as this one.
    add(std::make_unique<workspace::WorkspaceFeature>([&chat = gateway.chat_window()](shell::Shell& app) { return chat.open(app); }));
    add(std::make_unique<dispatch::CommandsFeature>("calendar", calendar::register_commands));
    // The last start-up step.
    add(std::make_unique<updater::UpdaterFeature>());

    // Before anything could write a new temporary file: no command is served yet, no step run.
    for (auto* feature : m_start_order)
        feature->remove_stale_temporaries(m_deps);
    // Only features with an exit place are copied, which makes reading the place in the sort
    // valid. The result is gateway 1, pairing 2, agent runs 3, terminals 4, modules 5 and
    // workspace sync 6, although modules were added before pairing. Equal places would keep the
    // order in which they were added.
    std::vector<Listed> stopping;
    std::ranges::copy_if(m_listed, std::back_inserter(stopping), [](const Listed& l) { return l.exit.has_value(); });
    std::ranges::stable_sort(stopping, {}, [](const Listed& l) { return l.exit->place; });
    for (const auto& listed : stopping)
        m_exit_order.push_back(listed.feature);

    // A separate pass after all features exist, and before the dispatcher is built on the finished
    // table.
    for (auto* feature : m_start_order)
        feature->register_commands(m_registry, m_deps);
    // A table name without an arm is a programming error: the dispatcher reports it at once.
    m_registry.require_every_command();
    m_dispatcher = std::make_unique<dispatch::Dispatcher>(m_registry, m_deps);
    app.set_command_handler(m_dispatcher->handler(), m_dispatcher->lane());
    // Exit does not wait for a command in flight: the calls queued behind it are refused and
    // the command finishes on its own, its answer dropped.
    app.add_run_event_callback([this, release = m_dispatcher->releaser()](shell::RunEvent event) {
        // Queued calls are refused before the features are stopped, so none of them starts on a
        // feature that is already down. The callback has its own copy of the releaser and does not
        // go through m_dispatcher, which may have been reset.
        if (event == shell::RunEvent::ExitRequested || event == shell::RunEvent::Exit)
            release();
        exit_handler(m_exit_order, event);
    });
}

Program::~Program()
{
    // Ends the dispatcher before the members go, as it was built on the registry and the
    // dependencies.
    stop_commands();
}

Result<void> Program::setup()
{
    return application::setup(m_app, *m_state, m_cloud, m_deps.clock, m_start_order);
}

void Program::stop_commands()
{
    // May be called more than once, since resetting an empty pointer does nothing.
    m_dispatcher.reset();
}

bool Program::commands_in_flight()
{
    // After stop_commands() the pointer is null, and background work in the shell alone decides
    // the answer.
    return (m_dispatcher && m_dispatcher->busy()) || m_app.background_work_running();
}

} // namespace qv::application
