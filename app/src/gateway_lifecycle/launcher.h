#pragma once
// The launcher's life: starting quorvane-launcher (which boots the gateway on the loopback
// port), watching its output, waiting for the gateway, its restarts and its stop.

#include <chrono>
#include <memory>
#include <string>

#include "core/background_task.h"
#include "core/clock.h"
#include "core/error.h"
#include "gateway_lifecycle/account_gateway.h"
#include "gateway_lifecycle/launcher_slot.h"

namespace qv {
struct AppState;
namespace credential_store {
class CredentialStore;
}
}

namespace qv::gateway_lifecycle {

// The launcher's starts and what they leave running: the one thread every launcher is spawned
// from (its parent-death signal fires when the spawning thread ends, so that thread lives until
// the launcher is stopped), the running launcher, and the relogins its output watcher fires.
class Launcher {
public:
    // Its waits go through `clock`, which outlives it.
    Launcher(AppState& state, credential_store::CredentialStore& credentials, Clock& clock);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Starts the launcher and its output watcher, keeps the child in its slot, then waits up
    // to 30 s for the gateway, or until the launcher has exited: then the error names its exit
    // and its last standard-error line.
    Result<void> spawn_and_wait();
    // Commands.
    Result<void> start_gateway_after_login();
    Result<void> qv_refresh_gateway();
    // Stops the running launcher, then waits for the relogins and ends the spawning thread,
    // all within `deadline`; false when something still runs after it.
    bool stop(std::chrono::milliseconds deadline);

    LauncherSlot& slot() { return *m_slot; }
    // What sign-in, sign-out and relogin (its own 401 relogins too) reach the gateway through.
    account::GatewaySide& account_side() { return *m_account; }

    struct Spawner;

private:
    AppState& m_state;
    credential_store::CredentialStore& m_credentials;
    Clock& m_clock;
    // Shared with the relogins (through the account side), which a stop may not wait out.
    std::shared_ptr<LauncherSlot> m_slot = std::make_shared<LauncherSlot>(m_clock);
    std::shared_ptr<AccountGateway> m_account = std::make_shared<AccountGateway>(m_slot, m_clock);
    std::unique_ptr<Spawner> m_spawner;
    // Shared with the output watchers, which may hold it after a launcher's end.
    std::shared_ptr<TaskGroup> m_relogins;
};

// The silent relogin run for a fired model-fetch 401 line (on its own thread).
void run_401_relogin_worker(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway,
                            const std::string& line, Clock& clock);

} // namespace qv::gateway_lifecycle
