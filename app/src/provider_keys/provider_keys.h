#pragma once
// The user's own keys for outside model providers: kept in the vault under the provider's
// variable name and published in the process environment, where the gateway started later
// finds them. Every save and removal is reported to the cloud as a usage event.

#include <optional>
#include <string>
#include <vector>

#include "core/background_task.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "dispatch/feature.h"

namespace qv::secrets {
class Vault;
}

namespace qv::provider_keys {

struct Provider {
    std::string_view provider_id;
    std::string_view env_var;
    std::string_view display_name;
    std::string_view default_base_url;
};
const std::vector<Provider>& providers();

struct ProviderKeySummary {
    std::string provider_id;
    std::string env_var;
    std::string display_name;
    bool is_set = false;
    uint64_t value_len = 0;
    std::optional<std::string> base_url;
    std::string created_at;
};
QV_RECORD(ProviderKeySummary, provider_id, env_var, display_name, is_set, value_len, base_url, created_at)

struct SetProviderKeyResult {
    std::string provider_id;
    std::string env_var;
    ProviderKeySummary summary;
};
QV_RECORD(SetProviderKeyResult, provider_id, env_var, summary)

inline constexpr size_t MAX_KEY_BYTES = 4096;

std::string base_url_var(std::string_view env_var);
Result<void> require_jwt();
Result<const Provider*> validate_provider_id(std::string_view provider_id);
// Only https://, or plain http to this machine (exact host, any port).
Result<void> check_base_url(std::string_view chosen);

// Both report to the cloud from a task of `events`, on the clock of `vault`.
Result<SetProviderKeyResult> qv_set_provider_key(secrets::Vault& vault, TaskGroup& events, const std::string& provider_id,
                                                 const std::string& api_key, const std::optional<std::string>& base_url);
Result<bool> qv_clear_provider_key(secrets::Vault& vault, TaskGroup& events, const std::string& provider_id);
Result<std::vector<ProviderKeySummary>> qv_list_provider_keys(secrets::Vault& vault);
Result<size_t> restore_provider_keys_on_boot(secrets::Vault& vault);

// The usage event's body, exactly as sent.
std::string byok_event_body(std::string_view event, std::string_view provider_id, std::string_view env_var, bool has_override);
// Sends the event from a task of `events`, without waiting for it, through a client on `clock`.
void ping_byok_event(TaskGroup& events, Clock& clock, std::string_view event, std::string_view provider_id, std::string_view env_var,
                     bool has_override);

// The provider-key commands, and their restore into the environment at start-up (with its
// console line; a failed restore is reported and start-up goes on). Its usage events are sent
// from a task group of its own, which ends with the feature (a transfer still running then
// stops at once).
class ProviderKeysFeature final : public dispatch::Feature {
public:
    explicit ProviderKeysFeature(secrets::Vault& vault) : m_vault(vault) { }
    std::string_view name() const override { return "provider keys"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;

private:
    secrets::Vault& m_vault;
    TaskGroup m_events { "qv-byok-event" };
};

} // namespace qv::provider_keys
