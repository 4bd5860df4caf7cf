#include "account/gateway_seam.h"

#include <mutex>

#include "core/log.h"
#include "core/process.h"

namespace qv::account {
namespace {

void not_built(std::string_view what)
{
    log::console(fmt::format("gateway: {} not built yet; skipped", what));
}

GatewayHooks fallbacks()
{
    GatewayHooks h;
    h.ensure_vora_provider_config_for_tier = [](Tier) -> Result<VoraProviderBootstrap> {
        not_built("ensure_vora_provider_config_for_tier");
        return VoraProviderBootstrap { "vora", "", true, VoraKeySource::Env };
    };
    h.replace_secret_ref_with_literal = [] { not_built("replace_secret_ref_with_literal"); };
    h.restore_vora_provider_secret_ref = [] {
        not_built("restore_vora_provider_secret_ref");
        return false;
    };
    h.ensure_agents_default_model_for_tier = [](Tier) -> Result<void> {
        not_built("ensure_agents_default_model_for_tier");
        return {};
    };
    h.ensure_memory_search_default = []() -> Result<void> {
        not_built("ensure_memory_search_default");
        return {};
    };
    h.wait_for_gateway_ready = [](std::chrono::milliseconds) -> Result<void> { return fail("gateway readiness probe not built yet"); };
    h.check_http_ready = [](const std::string&, std::chrono::milliseconds) -> Result<void> {
        return fail("gateway readiness probe not built yet");
    };
    h.stop_launcher = [](proc::Child& child) {
        (void)child.kill_group();
        (void)child.wait_for(std::chrono::seconds(5));
    };
    return h;
}

std::mutex g_mutex;
// Built on first use, so a subsystem may install its hooks from its own static initialiser
// whatever the order in which the program's initialisers run.
GatewayHooks& hooks_slot()
{
    static GatewayHooks h = fallbacks();
    return h;
}

template<typename F>
void take(F& into, F& from)
{
    if (from)
        into = std::move(from);
}

} // namespace

void set_gateway_hooks(GatewayHooks hooks)
{
    std::lock_guard g(g_mutex);
    auto& g_hooks = hooks_slot();
    g_hooks = fallbacks();
    take(g_hooks.ensure_vora_provider_config_for_tier, hooks.ensure_vora_provider_config_for_tier);
    take(g_hooks.replace_secret_ref_with_literal, hooks.replace_secret_ref_with_literal);
    take(g_hooks.restore_vora_provider_secret_ref, hooks.restore_vora_provider_secret_ref);
    take(g_hooks.ensure_agents_default_model_for_tier, hooks.ensure_agents_default_model_for_tier);
    take(g_hooks.ensure_memory_search_default, hooks.ensure_memory_search_default);
    take(g_hooks.wait_for_gateway_ready, hooks.wait_for_gateway_ready);
    take(g_hooks.check_http_ready, hooks.check_http_ready);
    take(g_hooks.stop_launcher, hooks.stop_launcher);
}

GatewayHooks gateway()
{
    std::lock_guard g(g_mutex);
    return hooks_slot();
}

} // namespace qv::account
