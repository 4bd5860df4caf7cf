#pragma once
// The one mutable state that every command subsystem shares. Each field has its own lock;
// no lock order between fields exists, so take and release them one after the other.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/process.h"

namespace qv {

namespace pairing {
class PairingCommands;
class PairingServerState;
class PairingHeartbeatState;
}
namespace terminals {
class TerminalSessions;
}
namespace prose_host {
class ProseSessions;
}
namespace modules::registry {
class Registry;
}
namespace agent_runs {
class SchedulerHandle;
}
namespace workspace_sync {
class WorkspaceClient;
}

// A value behind its own mutex. `lock()` gives a guard that dereferences to the value.
template<typename T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& m, T& v) : m_lock(m), m_value(v) { }
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }
    private:
        std::unique_lock<std::mutex> m_lock;
        T& m_value;
    };
    Guarded() = default;
    explicit Guarded(T initial) : m_value(std::move(initial)) { }
    Access lock() { return Access(m_mutex, m_value); }
    T get() { std::lock_guard g(m_mutex); return m_value; }
    void set(T v) { std::lock_guard g(m_mutex); m_value = std::move(v); }
private:
    std::mutex m_mutex;
    T m_value {};
};

// Owned through a shared pointer by the program, so that background watchers can hold it.
struct AppState : std::enable_shared_from_this<AppState> {
    Guarded<std::unique_ptr<proc::Child>> launcher_child;
    Guarded<std::optional<std::string>> dashboard_url;
    Guarded<std::optional<std::string>> overlay_return_url;
    Guarded<bool> dashboard_url_locked;
    // The module registry (internally locked); commands copy the handle and let go at once.
    Guarded<std::shared_ptr<modules::registry::Registry>> modules;
    std::atomic<bool> vora_key_invalid { false };
    // Device pairing: the one commands state (set before commands are served), and the
    // handles of the pairing server and heartbeat, stored by start-up and taken at exit.
    std::shared_ptr<pairing::PairingCommands> pairing;
    Guarded<std::shared_ptr<pairing::PairingServerState>> pairing_server;
    Guarded<std::shared_ptr<pairing::PairingHeartbeatState>> pairing_heartbeat;
    // The terminal and workflow session tables (each with its own locks), set when their
    // commands are registered.
    std::shared_ptr<terminals::TerminalSessions> terminals;
    std::shared_ptr<prose_host::ProseSessions> prose_sessions;
    // Filled when start-up has spawned the agent scheduler.
    Guarded<std::shared_ptr<agent_runs::SchedulerHandle>> agent_scheduler;
    // The note sync client, built once while the program is assembled.
    Guarded<std::shared_ptr<workspace_sync::WorkspaceClient>> workspace_client;
};

} // namespace qv
