#pragma once
// What the account side needs from the gateway side (configuration file, readiness probe,
// launcher stop). The gateway subsystem installs its functions at start-up; a function it
// has not installed falls back to the behaviour below and says so on standard error.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/base_url.h"
#include "account/tier.h"
#include "core/error.h"

namespace qv::proc {
class Child;
}

namespace qv::account {

struct VoraProviderBootstrap {
    std::string provider;
    std::string endpoint;
    bool configured = false;
    VoraKeySource key_source = VoraKeySource::None;
};

struct GatewayHooks {
    // Fallback: nothing written; reports a configured provider so that the login completes.
    std::function<Result<VoraProviderBootstrap>(Tier)> ensure_vora_provider_config_for_tier;
    // Fallbacks: nothing written (restore reports false).
    std::function<void()> replace_secret_ref_with_literal;
    std::function<bool()> restore_vora_provider_secret_ref;
    std::function<Result<void>(Tier)> ensure_agents_default_model_for_tier;
    std::function<Result<void>()> ensure_memory_search_default;
    // Fallbacks: fail at once ("gateway readiness probe not built yet").
    std::function<Result<void>(std::chrono::milliseconds budget)> wait_for_gateway_ready;
    std::function<Result<void>(const std::string& url, std::chrono::milliseconds timeout)> check_http_ready;
    // Stops a launcher taken out of AppState. Fallback: kill its process group and wait up
    // to 5 s for it to end.
    std::function<void(proc::Child&)> stop_launcher;
};

// Installs the gateway side's functions; members left empty keep their fallback.
void set_gateway_hooks(GatewayHooks hooks);
// The functions in force, every member callable.
GatewayHooks gateway();

} // namespace qv::account
