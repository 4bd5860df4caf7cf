#include "pairing/session_table.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <openssl/crypto.h>

namespace qv::pairing {

std::string_view capability_name(Capability c)
{
    switch (c) {
    case Capability::Chat: return "chat";
    case Capability::SessionsRw: return "sessions:rw";
    case Capability::ModulesList: return "modules:list";
    case Capability::ModulesInvoke: return "modules:invoke";
    case Capability::VoicePassthrough: return "voice:passthrough";
    case Capability::FilesystemRead: return "filesystem:read";
    case Capability::FilesystemWrite: return "filesystem:write";
    }
    return "chat";
}

std::vector<Capability> locked_v1_scope()
{
    return { Capability::Chat,          Capability::SessionsRw,     Capability::ModulesList,    Capability::ModulesInvoke,
             Capability::VoicePassthrough, Capability::FilesystemRead, Capability::FilesystemWrite };
}

uint64_t now_unix(Clock& clock) { return clock.epoch_ms() / 1000; }

SessionEntry::SessionEntry(SessionEntry&& o) noexcept
    : session_id(std::move(o.session_id))
    , instance_id(std::move(o.instance_id))
    , device_name(std::move(o.device_name))
    , capabilities(std::move(o.capabilities))
    , secret(o.secret)
    , expires_at_unix(o.expires_at_unix)
    , device_id(std::move(o.device_id))
{
    OPENSSL_cleanse(o.secret.data(), o.secret.size());
}

SessionEntry& SessionEntry::operator=(SessionEntry&& o) noexcept
{
    if (this != &o) {
        session_id = std::move(o.session_id);
        instance_id = std::move(o.instance_id);
        device_name = std::move(o.device_name);
        capabilities = std::move(o.capabilities);
        secret = o.secret;
        expires_at_unix = o.expires_at_unix;
        device_id = std::move(o.device_id);
        OPENSSL_cleanse(o.secret.data(), o.secret.size());
    }
    return *this;
}

SessionEntry::~SessionEntry() { OPENSSL_cleanse(secret.data(), secret.size()); }

Result<Minted> PairingState::mint(const std::string& session_id, const std::array<uint8_t, 32>& secret,
                                  const std::string& instance_id, std::optional<std::string> device_id,
                                  const std::string& device_name, std::vector<Capability> capabilities, uint64_t ttl_secs,
                                  uint64_t now)
{
    if (session_id.empty())
        return fail("session_id cannot be empty");
    uint64_t ttl = ttl_secs == 0 ? 1 : std::min(ttl_secs, MAX_TTL_SECS);
    uint64_t expires = now > std::numeric_limits<uint64_t>::max() - ttl ? std::numeric_limits<uint64_t>::max() : now + ttl;
    SessionEntry e;
    e.session_id = session_id;
    e.instance_id = instance_id;
    e.device_name = device_name;
    e.capabilities = std::move(capabilities);
    e.secret = secret;
    e.expires_at_unix = expires;
    e.device_id = std::move(device_id);
    std::lock_guard lock(m_mutex);
    auto existing = m_entries.find(session_id);
    if (existing == m_entries.end()) {
        if (count_active(now) >= m_max) {
            // Expired entries make room before the table refuses.
            std::erase_if(m_entries, [&](const auto& kv) {
                if (now < kv.second.expires_at_unix)
                    return false;
                forget_expiry(kv.second.expires_at_unix);
                return true;
            });
            if (m_entries.size() >= m_max)
                return fail(fmt::format("too many active pairing sessions (limit {})", m_max), "limit");
        }
    } else {
        forget_expiry(existing->second.expires_at_unix);
    }
    if (expires > m_swept_to)
        m_live_expiries.insert(expires);
    m_entries.insert_or_assign(session_id, std::move(e));
    return Minted { session_id, expires };
}

size_t PairingState::count_active(uint64_t now)
{
    if (now < m_swept_to) {
        // The clock went back: entries already dropped from the set may be active again.
        size_t n = 0;
        for (const auto& [k, e] : m_entries)
            n += now < e.expires_at_unix ? 1 : 0;
        return n;
    }
    m_swept_to = now;
    while (!m_live_expiries.empty() && *m_live_expiries.begin() <= now)
        m_live_expiries.erase(m_live_expiries.begin());
    return m_live_expiries.size();
}

void PairingState::forget_expiry(uint64_t expires_at)
{
    if (expires_at <= m_swept_to)
        return; // already dropped
    if (auto it = m_live_expiries.find(expires_at); it != m_live_expiries.end())
        m_live_expiries.erase(it);
}

std::vector<SessionSnapshot> PairingState::list_active(uint64_t now)
{
    std::lock_guard lock(m_mutex);
    std::vector<SessionSnapshot> out;
    for (const auto& [k, e] : m_entries)
        if (now < e.expires_at_unix)
            out.push_back({ e.session_id, e.instance_id, e.device_name, e.capabilities, e.expires_at_unix, e.device_id });
    return out;
}

size_t PairingState::active_count(uint64_t now)
{
    std::lock_guard lock(m_mutex);
    return count_active(now);
}

size_t PairingState::revoke_device(std::string_view device_id)
{
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](const auto& kv) {
        if (!kv.second.device_id || *kv.second.device_id != device_id)
            return false;
        forget_expiry(kv.second.expires_at_unix);
        return true;
    });
}

size_t PairingState::revoke_instance(std::string_view instance_id)
{
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](const auto& kv) {
        if (kv.second.instance_id != instance_id)
            return false;
        forget_expiry(kv.second.expires_at_unix);
        return true;
    });
}

size_t PairingState::cleanup_expired(uint64_t now)
{
    std::lock_guard lock(m_mutex);
    return std::erase_if(m_entries, [&](const auto& kv) {
        if (now < kv.second.expires_at_unix)
            return false;
        forget_expiry(kv.second.expires_at_unix);
        return true;
    });
}

} // namespace qv::pairing
