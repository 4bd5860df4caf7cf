#pragma once
// The one mutable state that every command subsystem shares. Each field has its own lock;
// no lock order between fields exists, so take and release them one after the other.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/process.h"

namespace qv {

namespace terminal { struct TerminalHandle; }
namespace modules::registry { class Registry; }
namespace pairing { struct PairingServerState; struct PairingHeartbeatState; }
namespace prose { struct ProseHandle; }
namespace scheduler { struct SchedulerHandle; }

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

struct AppState {
    Guarded<std::unique_ptr<proc::Child>> launcher_child;
    Guarded<std::map<std::string, std::shared_ptr<terminal::TerminalHandle>>> terminals;
    Guarded<std::optional<std::string>> dashboard_url;
    Guarded<std::optional<std::string>> overlay_return_url;
    // Replaced once by the registry discovered at start-up.
    Guarded<std::shared_ptr<modules::registry::Registry>> modules;
    Guarded<std::shared_ptr<pairing::PairingServerState>> pairing_server;
    Guarded<std::shared_ptr<pairing::PairingHeartbeatState>> pairing_heartbeat;
    Guarded<std::map<std::string, std::shared_ptr<prose::ProseHandle>>> prose_sessions;
    Guarded<std::shared_ptr<scheduler::SchedulerHandle>> scheduler;
    Guarded<bool> dashboard_url_locked;
    std::atomic<bool> vora_key_invalid { false };
};

} // namespace qv
