#pragma once
// The gateway side as sign-in, sign-out and relogin reach it: chat.json's writes, this
// folder's readiness probe, and the stop of the launcher the gateway's life keeps.

#include <memory>

#include "account/gateway_side.h"
#include "core/clock.h"

namespace qv::gateway_lifecycle {

class LauncherSlot;

class AccountGateway final : public account::GatewaySide {
public:
    // The readiness wait and the seed marker's stamp go through `clock`, which outlives it.
    AccountGateway(std::shared_ptr<LauncherSlot> launcher, Clock& clock) : m_launcher(std::move(launcher)), m_clock(clock) { }

    Result<account::VoraProviderBootstrap> ensure_vora_provider_config_for_tier(account::Tier plan) override;
    void replace_secret_ref_with_literal() override;
    bool restore_vora_provider_secret_ref() override;
    Result<void> ensure_agents_default_model_for_tier(account::Tier plan) override;
    Result<void> ensure_memory_search_default() override;
    Result<void> wait_for_gateway_ready(std::chrono::milliseconds budget) override;
    Result<void> check_http_ready(const std::string& url, std::chrono::milliseconds timeout) override;
    bool launcher_running() override;
    bool stop_launcher(const std::function<void()>& found) override;

private:
    std::shared_ptr<LauncherSlot> m_launcher;
    Clock& m_clock;
};

} // namespace qv::gateway_lifecycle
