#pragma once
// Before the gateway starts: is the stored token still accepted (a rejected one is removed),
// which plan holds for this run, and the agents' default model for it.

#include <chrono>

#include "account/tier.h"
#include "cloud/client.h"
#include "dispatch/feature.h"

namespace qv {
struct AppState;
}

namespace qv::gateway_lifecycle {

struct StartupSessionLimits {
    std::chrono::milliseconds key_check { 5000 };
    std::chrono::milliseconds plan_fetch { 3000 };
};

// The token and base URL come from `cloud`. `state` may be absent; the flag updates are then skipped.
void validate_vora_key_at_startup(const cloud::Client& cloud, AppState* state, const StartupSessionLimits& limits = {});
// Runs when the key check found the token rejected.
void purge_dead_vora_key(AppState* state);
// The plan fetch's answer ages in the cache by the clock of `cloud`.
account::Tier resolve_tier_at_startup(const cloud::Client& cloud, const StartupSessionLimits& limits = {});
// The seed marker is stamped with `clock`'s time.
void seed_agents_default_model(account::Tier plan, Clock& clock);

// The three as start-up's step.
class StoredSessionFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "stored session"; }
    Result<void> start(dispatch::StartContext& ctx) override;
};

} // namespace qv::gateway_lifecycle
