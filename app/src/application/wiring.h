#pragma once
// The composition root: builds every subsystem's feature on a shell, has each clean up its
// files, adds their commands to one registry, runs their start-up steps in order and stops
// them in exit order, and owns them all. The GTK program and the headless command driver both
// run the program through it.
//
// A new subsystem is its folder, its tests folder and one line in wiring.cpp's feature list.

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/client.h"
#include "core/clock.h"
#include "core/error.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "dispatch/feature.h"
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

// A feature's place in the exit order, beside it in the feature list: the lower stops first.
struct ExitPlace {
    int place;
};

// One line of the feature list.
struct Listed {
    dispatch::Feature* feature;
    // None: it leaves nothing running.
    std::optional<ExitPlace> exit;
};

class Program {
public:
    // Installs the command handler and the exit handler with `app`.
    // `app` must outlive the program; the caller runs setup() once the event loop is ready.
    // The credential store is the Secret Service; waits use the system clock.
    explicit Program(shell::Shell& app);
    // Tests: a credential store of their own.
    Program(shell::Shell& app, std::shared_ptr<credential_store::CredentialStore> credentials, Clock& clock = system_clock());
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Result<void> setup();
    AppState& state() { return *m_state; }
    secrets::Vault& vault() { return *m_vault; }
    const dispatch::Registry& registry() const { return m_registry; }
    dispatch::Dispatcher& dispatcher() { return *m_dispatcher; }
    // Stops serving commands: calls from now on get the shell's own refusal. Waits for a
    // command that still runs.
    void stop_commands();
    // Whether a command still runs (after exit: one the exit did not wait for).
    bool commands_in_flight();

    // The feature list as wiring.cpp writes it; the features in start-up order and in exit order.
    const std::vector<Listed>& listed() const { return m_listed; }
    const std::vector<dispatch::Feature*>& start_order() const { return m_start_order; }
    const std::vector<dispatch::Feature*>& exit_order() const { return m_exit_order; }
    // The program's feature of type F (tests look into one).
    template<typename F>
    F& feature()
    {
        for (auto* f : m_start_order)
            if (auto* found = dynamic_cast<F*>(f))
                return *found;
        std::abort();
    }

private:
    template<typename F>
    F& add(std::unique_ptr<F> feature, std::optional<ExitPlace> exit = std::nullopt)
    {
        auto& added = *feature;
        m_listed.push_back({ feature.get(), exit });
        m_start_order.push_back(feature.get());
        m_features.push_back(std::move(feature));
        return added;
    }

    shell::Shell& m_app;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<credential_store::CredentialStore> m_credentials;
    std::unique_ptr<secrets::Vault> m_vault;
    std::unique_ptr<secrets_friendly::EphemeralPool> m_ephemerals;
    // The account's connection: the base URL and token as they are at each request.
    cloud::Client m_cloud;
    dispatch::Deps m_deps;
    std::vector<std::unique_ptr<dispatch::Feature>> m_features;
    std::vector<Listed> m_listed;
    std::vector<dispatch::Feature*> m_start_order;
    std::vector<dispatch::Feature*> m_exit_order;
    dispatch::Registry m_registry;
    std::unique_ptr<dispatch::Dispatcher> m_dispatcher;
};

} // namespace qv::application
