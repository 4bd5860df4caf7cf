#pragma once
// The composition root: builds the subsystems in order on a shell, adds their commands to one
// registry, wires the start-up steps and the exit handler, and owns them all. The GTK program
// and the headless command driver both run the program through it.
//
// A new subsystem adds its library and one line in wiring.cpp's register_all_commands (and,
// when it runs in the background, its start in setup and its stop in the exit handler).

#include <memory>
#include <optional>

#include "application/services.h"
#include "cloud/client.h"
#include "core/clock.h"
#include "core/error.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "shell/shell.h"

namespace qv {
struct AppState;
namespace dispatch {
class Dispatcher;
}
namespace credential_store {
class CredentialStore;
}
namespace secrets {
class Vault;
}
namespace secrets_friendly {
class EphemeralPool;
}
}

namespace qv::application {

// The account side's gateway seam, filled with the gateway subsystems' functions.
void install_gateway_hooks();

// The start-up steps as the subsystems provide them.
Services wired_services(AppState& state, secrets::Vault& vault, credential_store::CredentialStore& credentials,
                        const cloud::Client& cloud);

// Every subsystem's commands.
void register_all_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

class Program {
public:
    // Installs the command handler and the exit handler with `app`.
    // `app` must outlive the program; the caller runs setup() once the event loop is ready.
    // The credential store is the Secret Service; waits use the system clock.
    explicit Program(shell::Shell& app);
    // Tests: a credential store and start-up steps of their own (empty: the wired ones).
    Program(shell::Shell& app, std::shared_ptr<credential_store::CredentialStore> credentials,
            std::optional<Services> services = std::nullopt, Clock& clock = system_clock());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Result<void> setup();
    AppState& state() { return *m_state; }
    secrets::Vault& vault() { return *m_vault; }
    Services& services() { return m_services; }
    const dispatch::Registry& registry() const { return m_registry; }
    dispatch::Dispatcher& dispatcher() { return *m_dispatcher; }
    // Stops serving commands: calls from now on get the shell's own refusal. Waits for a
    // command that still runs.
    void stop_commands();
    // Whether a command still runs (after exit: one the exit did not wait for).
    bool commands_in_flight();

private:
    shell::Shell& m_app;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<credential_store::CredentialStore> m_credentials;
    std::unique_ptr<secrets::Vault> m_vault;
    std::unique_ptr<secrets_friendly::EphemeralPool> m_ephemerals;
    // The account's connection: the base URL and token as they are at each request.
    cloud::Client m_cloud;
    dispatch::Deps m_deps;
    Services m_services;
    dispatch::Registry m_registry;
    std::unique_ptr<dispatch::Dispatcher> m_dispatcher;
};

} // namespace qv::application
