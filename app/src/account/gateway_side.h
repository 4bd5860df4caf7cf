#pragma once
// What sign-in, sign-out and relogin need from the gateway side: its configuration writes, its
// readiness probe and the stop of the launcher it keeps. The gateway feature implements it and
// hands it to the account feature and to its own relogins.

#include <chrono>
#include <functional>
#include <string>

#include "account/base_url.h"
#include "account/tier.h"
#include "core/error.h"

namespace qv::account {

struct VoraProviderBootstrap {
    std::string provider;
    std::string endpoint;
    bool configured = false;
    VoraKeySource key_source = VoraKeySource::None;
};

class GatewaySide {
public:
    virtual ~GatewaySide() = default;

    virtual Result<VoraProviderBootstrap> ensure_vora_provider_config_for_tier(Tier plan) = 0;
    virtual void replace_secret_ref_with_literal() = 0;
    // False when the reference could not be put back.
    virtual bool restore_vora_provider_secret_ref() = 0;
    virtual Result<void> ensure_agents_default_model_for_tier(Tier plan) = 0;
    virtual Result<void> ensure_memory_search_default() = 0;
    virtual Result<void> wait_for_gateway_ready(std::chrono::milliseconds budget) = 0;
    virtual Result<void> check_http_ready(const std::string& url, std::chrono::milliseconds timeout) = 0;
    // Whether a launcher was started and has not ended.
    virtual bool launcher_running() = 0;
    // Stops the launcher, ended or not, if one was started: `found` runs first, then the
    // launcher and its gateway end. True when there was one.
    virtual bool stop_launcher(const std::function<void()>& found) = 0;
};

} // namespace qv::account
