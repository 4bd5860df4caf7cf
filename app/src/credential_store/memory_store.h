#pragma once
// In-memory credential store for tests, with switches that make the next calls fail the way
// an unreachable or locked store does.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "credential_store/credential_store.h"

namespace qv::credential_store {

class MemoryStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override;
    Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override;
    Result<bool> remove(std::string_view service, std::string_view account) override;

    // While set, every call of that kind fails with this text.
    void fail_reads(std::optional<std::string> message);
    void fail_writes(std::optional<std::string> message);
    void fail_removes(std::optional<std::string> message);
    // Makes only writes to this account fail (nothing: all writes succeed again).
    void fail_writes_to(std::optional<std::string> account, std::string message = "write refused");

    // Direct access for checks: the stored text or nothing.
    std::optional<std::string> peek(std::string_view service, std::string_view account) const;
    void poke(std::string_view service, std::string_view account, std::string_view secret);
    size_t size() const;
    int reads() const;

private:
    using Key = std::pair<std::string, std::string>;
    mutable std::mutex m_mutex;
    std::map<Key, std::string> m_entries;
    std::optional<std::string> m_fail_reads, m_fail_writes, m_fail_removes;
    std::optional<std::string> m_fail_account;
    std::string m_fail_account_message;
    int m_reads = 0;
};

} // namespace qv::credential_store
