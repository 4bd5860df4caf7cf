#include "gateway_lifecycle/account_gateway.h"

#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/launcher_slot.h"
#include "gateway_lifecycle/probe.h"

namespace qv::gateway_lifecycle {

Result<account::VoraProviderBootstrap> AccountGateway::ensure_vora_provider_config_for_tier(account::Tier plan)
{
    return gateway_config::ensure_vora_provider_config_for_tier(plan);
}

void AccountGateway::replace_secret_ref_with_literal() { gateway_config::replace_secret_ref_with_literal(); }

bool AccountGateway::restore_vora_provider_secret_ref() { return gateway_config::restore_vora_provider_secret_ref(); }

Result<void> AccountGateway::ensure_agents_default_model_for_tier(account::Tier plan)
{
    TRY(gateway_config::ensure_agents_default_model_for_tier(plan, m_clock));
    return {};
}

Result<void> AccountGateway::ensure_memory_search_default()
{
    TRY(gateway_config::ensure_memory_search_default());
    return {};
}

Result<void> AccountGateway::wait_for_gateway_ready(std::chrono::milliseconds budget)
{
    return gateway_lifecycle::wait_for_gateway_ready(m_clock, budget);
}

Result<void> AccountGateway::check_http_ready(const std::string& url, std::chrono::milliseconds timeout)
{
    TRY(gateway_lifecycle::check_http_ready(url, timeout));
    return {};
}

bool AccountGateway::launcher_running() { return m_launcher->running(); }

bool AccountGateway::stop_launcher(const std::function<void()>& found) { return m_launcher->stop(found); }

} // namespace qv::gateway_lifecycle
