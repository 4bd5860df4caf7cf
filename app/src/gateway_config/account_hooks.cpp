// This folder's functions for the account side.
#include "account/gateway_seam.h"
#include "gateway_config/gateway_config.h"

namespace qv::gateway_config {

void add_account_hooks(account::GatewayHooks& hooks)
{
    hooks.ensure_vora_provider_config_for_tier = [](Tier plan) { return ensure_vora_provider_config_for_tier(plan); };
    hooks.replace_secret_ref_with_literal = [] { replace_secret_ref_with_literal(); };
    hooks.restore_vora_provider_secret_ref = [] { return restore_vora_provider_secret_ref(); };
    hooks.ensure_agents_default_model_for_tier = [](Tier plan) -> Result<void> {
        TRY(ensure_agents_default_model_for_tier(plan));
        return {};
    };
    hooks.ensure_memory_search_default = []() -> Result<void> {
        TRY(ensure_memory_search_default());
        return {};
    };
}

} // namespace qv::gateway_config
