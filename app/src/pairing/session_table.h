#pragma once
// The in-memory table of pairing sessions. Nothing is persisted; every released entry has its
// secret overwritten first. The table holds at most MAX_SESSIONS active sessions.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace qv::pairing {

enum class Capability : uint8_t { Chat, SessionsRw, ModulesList, ModulesInvoke, VoicePassthrough, FilesystemRead, FilesystemWrite };
std::string_view capability_name(Capability c);
std::vector<Capability> locked_v1_scope();

inline constexpr uint64_t MAX_TTL_SECS = 31536000;
inline constexpr size_t MAX_SESSIONS = 256;

// Whole seconds since the Unix epoch by `clock`.
uint64_t now_unix(Clock& clock);

struct SessionEntry {
    std::string session_id;
    std::string instance_id;
    std::string device_name;
    std::vector<Capability> capabilities;
    std::array<uint8_t, 32> secret {};
    uint64_t expires_at_unix = 0;
    std::optional<std::string> device_id;

    SessionEntry() = default;
    SessionEntry(SessionEntry&&) noexcept;
    SessionEntry& operator=(SessionEntry&&) noexcept;
    SessionEntry(const SessionEntry&) = delete;
    SessionEntry& operator=(const SessionEntry&) = delete;
    ~SessionEntry();
};

struct SessionSnapshot {
    std::string session_id;
    std::string instance_id;
    std::string device_name;
    std::vector<Capability> capabilities;
    uint64_t expires_at_unix = 0;
    std::optional<std::string> device_id;
};

struct Minted {
    std::string session_id;
    uint64_t expires_at_unix = 0;
};

class PairingState {
public:
    explicit PairingState(size_t max_sessions = MAX_SESSIONS) : m_max(max_sessions) { }
    // Fails with "session_id cannot be empty", or with "too many active pairing sessions
    // (limit N)" when the table is full of active sessions (code "limit").
    Result<Minted> mint(const std::string& session_id, const std::array<uint8_t, 32>& secret, const std::string& instance_id,
                        std::optional<std::string> device_id, const std::string& device_name,
                        std::vector<Capability> capabilities, uint64_t ttl_secs, uint64_t now);
    std::vector<SessionSnapshot> list_active(uint64_t now);
    size_t active_count(uint64_t now);
    size_t revoke_device(std::string_view device_id);
    size_t revoke_instance(std::string_view instance_id);
    size_t cleanup_expired(uint64_t now);
    size_t max_sessions() const { return m_max; }

private:
    size_t count_active(uint64_t now);
    void forget_expiry(uint64_t expires_at);

    std::mutex m_mutex;
    std::unordered_map<std::string, SessionEntry> m_entries;
    size_t m_max;
    // Expiry times of the entries still active at m_swept_to, so the count of active sessions
    // is the set's size once those expired by `now` are dropped from its front.
    std::multiset<uint64_t> m_live_expiries;
    uint64_t m_swept_to = 0;
};

} // namespace qv::pairing
