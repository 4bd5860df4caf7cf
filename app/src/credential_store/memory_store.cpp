/*
 * Keeps secrets in a map keyed by the service and account pair and fails on demand, so code
 * written against CredentialStore can be run through its error paths. The get, set and remove
 * calls consult the failure switches before they touch the map, while peek, poke and size go
 * straight to it. One mutex guards the entries, the switches and the read counter.
 */
#include "credential_store/memory_store.h"

namespace qv::credential_store {

Result<std::optional<std::string>> MemoryStore::get(std::string_view service, std::string_view account)
{
    std::lock_guard g(m_mutex);
    // Counted before the failure check, so a read that is made to fail still shows in reads().
    ++m_reads;
    if (m_fail_reads)
        return fail(*m_fail_reads);
    auto it = m_entries.find(Key(service, account));
    if (it == m_entries.end())
        return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Result<void> MemoryStore::set(std::string_view service, std::string_view account, std::string_view secret)
{
    std::lock_guard g(m_mutex);
    if (m_fail_writes)
        return fail(*m_fail_writes);
    // The general write failure above wins; this one hits only the named account, under whatever
    // service.
    if (m_fail_account && *m_fail_account == account)
        return fail(m_fail_account_message);
    m_entries[Key(service, account)] = std::string(secret);
    return {};
}

Result<bool> MemoryStore::remove(std::string_view service, std::string_view account)
{
    std::lock_guard g(m_mutex);
    if (m_fail_removes)
        return fail(*m_fail_removes);
    // Erasing by key gives 1 or 0, so a missing entry is false and not an error.
    return m_entries.erase(Key(service, account)) > 0;
}

void MemoryStore::fail_reads(std::optional<std::string> message) { std::lock_guard g(m_mutex); m_fail_reads = std::move(message); }
void MemoryStore::fail_writes(std::optional<std::string> message) { std::lock_guard g(m_mutex); m_fail_writes = std::move(message); }
void MemoryStore::fail_removes(std::optional<std::string> message) { std::lock_guard g(m_mutex); m_fail_removes = std::move(message); }

void MemoryStore::fail_writes_to(std::optional<std::string> account, std::string message)
{
    // Account and message change under one lock, so set() cannot pair a new account with the old
    // text.
    std::lock_guard g(m_mutex);
    m_fail_account = std::move(account);
    m_fail_account_message = std::move(message);
}

std::optional<std::string> MemoryStore::peek(std::string_view service, std::string_view account) const
{
    std::lock_guard g(m_mutex);
    auto it = m_entries.find(Key(service, account));
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void MemoryStore::poke(std::string_view service, std::string_view account, std::string_view secret)
{
    std::lock_guard g(m_mutex);
    m_entries[Key(service, account)] = std::string(secret);
}

size_t MemoryStore::size() const { std::lock_guard g(m_mutex); return m_entries.size(); }
int MemoryStore::reads() const { std::lock_guard g(m_mutex); return m_reads; }

} // namespace qv::credential_store
