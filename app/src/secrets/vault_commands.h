#pragma once
// Store, list and delete secrets by name. No result ever carries a stored value.

#include <string>
#include <vector>

#include "core/json.h"
#include "secrets/vault.h"

namespace qv::secrets {

struct SecretSummary {
    std::string name;
    std::string created_at;
    std::optional<std::string> last_used_at;
    uint64_t value_len = 0;
};
QV_RECORD(SecretSummary, name, created_at, last_used_at, value_len)

SecretSummary summarise(const SecretEntry& entry);

// Names: first A-Z or "_", then A-Z, 0-9 or "_".
Result<void> validate_secret_name(std::string_view name);

Result<SecretSummary> qv_secret_set(Vault& vault, const std::string& name, const std::string& value);
Result<std::vector<SecretSummary>> qv_secret_list(Vault& vault);
// The list as the pages get it: each summary, then "kind" for an entry saved with one.
Result<OrderedJson> qv_secret_list_reply(Vault& vault);
Result<bool> qv_secret_delete(Vault& vault, const std::string& name);
Result<std::string> qv_secret_debug_dump(Vault& vault);

} // namespace qv::secrets
