#pragma once
// The gateway's life: starting quorvane-launcher (which boots the gateway on the loopback
// port), watching its output, the readiness probe and wait, stopping it, and the two restart
// commands.
//
// Stopping a launcher kills its whole process group (the gateway runs in it) and then waits
// until the gateway port is closed, so a restart never reports success against the old
// gateway and no gateway keeps running with a token after a logout or exit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/gateway_side.h"
#include "account/login.h"
#include "core/background_task.h"
#include "core/clock.h"
#include "core/error.h"
#include "dispatch/feature.h"
#include "gateway_lifecycle/navigation.h"

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
namespace proc {
class Child;
}
namespace credential_store {
class CredentialStore;
}
}

namespace qv::gateway_lifecycle {

inline constexpr uint16_t GATEWAY_PORT = 28789;
inline constexpr std::string_view GATEWAY_HOST = "127.0.0.1";
inline constexpr std::string_view LAUNCHER_PROGRAM = "quorvane-launcher";

// The waits of this subsystem go through a clock so that tests can run them in no time.
using Clock = qv::Clock;
// qv::system_clock(), shared.
std::shared_ptr<Clock> system_clock();

struct Settings {
    // The gateway's port; only tests change it.
    uint16_t port = GATEWAY_PORT;
    std::shared_ptr<Clock> clock = system_clock();
    // Empty: the sidecar "quorvane-launcher" beside the running program.
    std::string launcher_program;
    // How long a stop waits for the old gateway's port to close.
    std::chrono::milliseconds port_close_wait { 10000 };
    // The 401 relogin; empty: account::silent_relogin.
    std::function<Result<std::optional<account::VoraLoginInfo>>(AppState&)> silent_relogin;
};
Settings settings();
void set_settings(Settings s);

// "127.0.0.1:PORT" and "http://127.0.0.1:PORT/".
std::string gateway_address();
std::string gateway_root_url();

// The compact duration form: 30s, 1.5s, 500ms, 1.234ms, 17.5µs, 12ns.
std::string format_duration(std::chrono::nanoseconds d);

// A TCP connect to 127.0.0.1:port within `limit`; the connection is closed again.
Result<void> tcp_port_open(uint16_t port, std::chrono::milliseconds limit);
// The same without a limit of its own (the system's ordinary connect).
bool tcp_port_open_now(uint16_t port);

// One HTTP/1.1 GET over a fresh connection; the status when it is 2xx, else the error text.
Result<uint16_t> check_http_ready(std::string_view url, std::chrono::milliseconds timeout);

// The error text once the launcher being waited for has ended, nothing while it runs.
using LauncherEnded = std::function<std::optional<std::string>()>;

// Waits until the gateway answers 2xx or the budget is spent; with `launcher_ended`, also
// ends (with its text) as soon as the launcher has exited, for no gateway comes up then.
Result<void> wait_for_gateway_ready(std::chrono::milliseconds budget, const LauncherEnded& launcher_ended = {});

// Ends a launcher taken out of its slot: kills its process group, reaps it and waits until
// the gateway port is closed (bounded by Settings::port_close_wait).
void stop_launcher_child(proc::Child& child);
// Takes the launcher out of AppState and stops it; true when there was one.
bool stop_launcher(AppState& state);

// The launcher's starts and what they leave running: the one thread every launcher is spawned
// from (its parent-death signal fires when the spawning thread ends, so that thread lives until
// the launcher is stopped), and the relogins its output watcher fires.
class Launcher {
public:
    Launcher(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // Starts the launcher and its output watcher, puts the child in AppState::launcher_child,
    // then waits up to 30 s for the gateway, or until the launcher has exited: then the error
    // names its exit and its last standard-error line.
    Result<void> spawn_and_wait();
    // Commands.
    Result<void> start_gateway_after_login();
    Result<void> qv_refresh_gateway();
    // Stops the launcher in AppState, then waits for the relogins and ends the spawning
    // thread, all within `deadline`; false when something still runs after it.
    bool stop(std::chrono::milliseconds deadline);

    struct Spawner;

private:
    AppState& m_state;
    credential_store::CredentialStore& m_credentials;
    account::GatewaySide& m_gateway;
    std::unique_ptr<Spawner> m_spawner;
    // Shared with the output watchers, which may hold it after a launcher's end.
    std::shared_ptr<TaskGroup> m_relogins;
};

// The line scanners of the output watcher. The buffer holds the unfinished line of its stream.
// Writes the marker line for each plugin marker; returns the payloads (for tests).
std::vector<std::string> scan_stderr_for_qv401(std::string& buffer, std::string_view chunk);
// The model-fetch 401 line that fired (the last one in this chunk), if any.
std::optional<std::string> scan_stdout_for_vora_401(std::string& buffer, std::string_view chunk,
                                                    std::atomic<uint64_t>& last_fire, uint64_t now_ms);
inline constexpr uint64_t VORA_401_COOLDOWN_MS = 30000;

// The silent relogin run for a fired model-fetch 401 line (on its own thread).
void run_401_relogin_worker(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway,
                            const std::string& line);

// The gateway side as sign-in, sign-out and relogin reach it: chat.json's writes and this
// folder's readiness probe and launcher stop.
class AccountGateway final : public account::GatewaySide {
public:
    Result<account::VoraProviderBootstrap> ensure_vora_provider_config_for_tier(account::Tier plan) override;
    void replace_secret_ref_with_literal() override;
    bool restore_vora_provider_secret_ref() override;
    Result<void> ensure_agents_default_model_for_tier(account::Tier plan) override;
    Result<void> ensure_memory_search_default() override;
    Result<void> wait_for_gateway_ready(std::chrono::milliseconds budget) override;
    Result<void> check_http_ready(const std::string& url, std::chrono::milliseconds timeout) override;
    void stop_launcher(proc::Child& child) override;
};

// Start-up's stored session check (a rejected token is removed), the plan for this run and the
// agents' default model for it.
class StoredSessionFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "stored session"; }
    Result<void> start(dispatch::StartContext& ctx) override;
};

// The gateway's life in the program: its commands (restarts, window navigation, first-run
// report), the launcher's start at start-up unless a login is needed first, and at exit the
// launcher's stop.
class GatewayFeature final : public dispatch::Feature {
public:
    GatewayFeature(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway);
    ~GatewayFeature() override;
    std::string_view name() const override { return "gateway launcher"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;
    bool stop(std::chrono::milliseconds deadline) override;

    Launcher& launcher() { return m_launcher; }
    // Other subsystems that open the chat are handed this one.
    ChatWindow& chat_window() { return m_chat; }

private:
    Launcher m_launcher;
    ChatWindow m_chat;
};

} // namespace qv::gateway_lifecycle
