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
    std::atomic<bool> vora_key_invalid { false };
    // The note sync client, built once while the program is assembled.
    Guarded<std::shared_ptr<workspace_sync::WorkspaceClient>> workspace_client;
};

} // namespace qv
