#include "gateway_lifecycle/startup_session.h"

#include <fmt/format.h>

#include "app_state/app_state.h"
#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "dispatch/feature.h"
#include "gateway_config/gateway_config.h"

namespace qv::gateway_lifecycle {

void validate_vora_key_at_startup(const cloud::Client& cloud, AppState* state, const StartupSessionLimits& limits)
{
    auto token = cloud.token();
    if (!token || text::is_blank(*token)) {
        log_to_file("validate_vora_key_at_startup: no VORA key present; skipping");
        return;
    }
    auto req = cloud::Request::get("/v1/auth/me", { .timeout = limits.key_check, .accept = cloud::Accept::Any });
    req.headers.emplace_back("Accept", "application/json");
    auto answer = cloud.with_token(cloud::fixed_token(std::string(text::trim_white_space(*token)))).send(req);
    if (!answer) {
        log_to_file(fmt::format("validate_vora_key_at_startup: check inconclusive ({}); continuing", answer.error().text()));
        return;
    }
    if (answer->status >= 200 && answer->status <= 299) {
        log_to_file("validate_vora_key_at_startup: VORA key is valid");
        if (state)
            state->vora_key_invalid = false;
        return;
    }
    if (answer->status == 401 || answer->status == 403) {
        log_to_file("validate_vora_key_at_startup: VORA key is EXPIRED or REVOKED (401/403)");
        if (state)
            state->vora_key_invalid = true;
        log::console_line("[quorvane] \u26a0\ufe0f  Your VORA session has expired. Signing you out so you can sign in again and refresh it. "
                          "Chat and account-synced features will not work until you do.");
        log::console_line("[quorvane]    (Bundled modules and the Marketplace still work offline.)");
        return;
    }
    log_to_file(fmt::format("validate_vora_key_at_startup: check inconclusive (HTTP status {}); continuing", answer->status));
}

void purge_dead_vora_key(AppState* state)
{
    if (!state || !state->vora_key_invalid.load())
        return;
    log_to_file("purge_dead_vora_key: purging expired/revoked VORA key — please sign out and sign in again to refresh your session");
    if (gateway_config::restore_vora_provider_secret_ref())
        log_to_file("purge_dead_vora_key: chat.json apiKey reset to SecretRef");
    else
        log::console("purge_dead_vora_key: WARNING — could not restore SecretRef in chat.json");
    env::unset("VORA_API_KEY");
    log_to_file("purge_dead_vora_key: VORA_API_KEY env var cleared");
    account::invalidate_tier_cache();
}

account::Tier resolve_tier_at_startup(const cloud::Client& cloud, const StartupSessionLimits& limits)
{
    auto current = account::current_tier();
    if (account::has_cached_tier()) {
        log_to_file(fmt::format("resolve_tier_at_startup: using cached tier {}", account::tier_name(current)));
        return current;
    }
    if (auto token = cloud.token(); !token) {
        log_to_file(fmt::format("resolve_tier_at_startup: no JWT available ({})", token.error().message));
        return account::Tier::Free;
    }
    auto fetched = account::fetch_tier_with_timeout(cloud, limits.plan_fetch);
    if (!fetched) {
        log_to_file(fmt::format("resolve_tier_at_startup: tier fetch failed ({}); falling back to Free seed", fetched.error().message));
        return account::Tier::Free;
    }
    account::publish_tier_env(fetched->tier);
    log_to_file(fmt::format("resolve_tier_at_startup: resolved tier {} from VORA", account::tier_name(fetched->tier)));
    return fetched->tier;
}

void seed_agents_default_model(account::Tier plan, Clock& clock)
{
    auto seeded = gateway_config::ensure_agents_default_model_for_tier(plan, clock);
    if (!seeded)
        log::console(fmt::format("agents.defaults.model seed error: {} (chat will fall back to login flow)", seeded.error().message));
    else if (*seeded)
        log::console(fmt::format("agents.defaults.model: seeded with {} default", account::tier_name(plan)));
    else
        log::console("agents.defaults.model: already configured, no change");
}

Result<void> StoredSessionFeature::start(dispatch::StartContext& ctx)
{
    validate_vora_key_at_startup(ctx.cloud, &ctx.state);
    purge_dead_vora_key(&ctx.state);
    seed_agents_default_model(resolve_tier_at_startup(ctx.cloud), ctx.clock);
    return {};
}

} // namespace qv::gateway_lifecycle
