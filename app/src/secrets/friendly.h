#pragma once
// Secrets saved under a free-form label, with a lifetime: once (gone at its first use),
// per_session (until cleared) or vault (also written to the vault). The pool lives in memory
// only and never reaches a file.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::secrets {
class Vault;
}

namespace qv::secrets_friendly {

enum class Lifetime { Once, PerSession, Vault };
std::string_view lifetime_name(Lifetime l);

struct FriendlySetResult {
    std::string name;
    std::string lifetime;
    bool ephemeral = true;
    uint64_t value_len = 0;
    std::string created_at;
    std::string kind;
};
QV_RECORD(FriendlySetResult, name, lifetime, ephemeral, value_len, created_at, kind)

struct EphemeralSummary {
    std::string name;
    std::string lifetime;
    bool ephemeral = true;
    std::string kind;
    uint64_t value_len = 0;
    std::string created_at;
};
QV_RECORD(EphemeralSummary, name, lifetime, ephemeral, kind, value_len, created_at)

// The secret name a label gives (always a valid name), with the kind's default name when
// the label gives none.
std::string base_name(std::string_view label, std::string_view kind);
// "username", "password", "key", "token", "url", or "generic".
std::string normalise_kind(std::string_view kind);

// The friendly secrets set in this run of the program (the vault ones too, by name).
class EphemeralPool {
public:
    struct Entry {
        std::string name;
        std::string value;
        std::string created_at;
        std::string kind;
        Lifetime lifetime;
    };
    // Saves a vault secret in `vault` as well.
    Result<FriendlySetResult> set(secrets::Vault& vault, std::string_view label, const std::string& value,
                                  std::string_view lifetime, std::string_view kind);
    std::vector<EphemeralSummary> list();
    uint64_t clear_session();
    uint64_t clear_all();
    // The value for exactly this name; a once entry is removed by the same call.
    std::optional<std::string> take(std::string_view name);
    // Drops the copy of a vault secret that was deleted from the vault, so that neither the
    // listing nor an expansion finds it again. Other lifetimes are kept.
    void forget_vault_copy(std::string_view name);

private:
    std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_entries;
};

} // namespace qv::secrets_friendly
