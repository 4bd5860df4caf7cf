// Command arms of the provider keys and their restore at start-up.

#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "provider_keys/commands.h"
#include "provider_keys/provider_keys.h"
#include "secrets/vault.h"

namespace qv::provider_keys {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

} // namespace

void ProviderKeysFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(SET_PROVIDER_KEY, [this](Call& call, const SetProviderKeyArgs& a) -> ArmResult {
        return answer(qv_set_provider_key(call.deps.vault, m_events, a.provider_id, a.api_key, a.base_url));
    });

    registry.add(LIST_PROVIDER_KEYS, [](Call& call) -> ArmResult { return answer(qv_list_provider_keys(call.deps.vault)); });

    registry.add(CLEAR_PROVIDER_KEY, [this](Call& call, const ProviderIdArgs& a) -> ArmResult {
        return answer(qv_clear_provider_key(call.deps.vault, m_events, a.provider_id));
    });
}

Result<void> ProviderKeysFeature::start(dispatch::StartContext&)
{
    auto restored = restore_provider_keys_on_boot(m_vault);
    if (!restored)
        console(fmt::format("provider-keys restore error: {}", restored.error().message));
    else if (*restored > 0)
        console(fmt::format("provider-keys: restored {} BYO keys from vault into process env", *restored));
    else
        console("provider-keys: no BYO keys in vault");
    return {};
}

} // namespace qv::provider_keys
