// Bringing the gateway configuration in line with the account plan, and the legacy auth fix.
#include "cloud/client.h"
#include "dispatch/command.h"
#include "gateway_config/commands.h"
#include "dispatch/deps.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"

namespace qv::gateway_config {
using namespace detail;

void qv_apply_tier_change(std::string_view new_tier_str, Clock& clock)
{
    auto plan = account::tier_from_str(new_tier_str);
    account::publish_tier_env(plan);
    account::invalidate_tier_cache();
    auto lock = config_lock();
    if (auto r = ensure_agents_default_model_for_tier(plan, clock); !r)
        say(fmt::format("qv_apply_tier_change: WARNING \u2014 failed to write tier defaults: {}", r.error().message));
    if (auto r = ensure_vora_provider_config_for_tier(plan); !r)
        say(fmt::format("qv_apply_tier_change: WARNING \u2014 failed to re-stamp tool schemas: {}", r.error().message));
}

Result<TierInfo> qv_refresh_tier(const cloud::Client& cloud)
{
    TRY(cloud.token());
    account::invalidate_tier_cache();
    auto info = TRY(account::fetch_tier_fresh(cloud));
    account::publish_tier_env(info.tier);
    auto lock = config_lock();
    if (auto r = ensure_agents_default_model_for_tier(info.tier, cloud.clock()); !r)
        say(fmt::format("qv_refresh_tier: WARNING \u2014 failed to write tier defaults: {}", r.error().message));
    if (auto r = ensure_memory_search_default(); !r)
        say(fmt::format("qv_refresh_tier: WARNING \u2014 failed to seed memorySearch: {}", r.error().message));
    if (auto r = ensure_vora_provider_config_for_tier(info.tier); !r)
        say(fmt::format("qv_refresh_tier: WARNING \u2014 failed to re-stamp tool schemas: {}", r.error().message));
    return info;
}

Result<bool> qv_set_tier_defaults(bool force, Clock& clock)
{
    auto plan = account::current_tier();
    auto lock = config_lock();
    if (force) {
        begin_cycle();
        auto path = cloud::didideza_json_path();
        // A document that is not an object has no model to clear; the seeding below replaces
        // it, keeping a copy of the file as it is now.
        if (auto loaded = load(path); loaded && loaded->doc && loaded->doc->is_object()) {
            auto* model = &*loaded->doc;
            for (auto key : { "agents", "defaults", "model" })
                model = model ? member(*model, key) : nullptr;
            if (model && model->is_string())
                *model = "";
            else if (model && model->is_object() && model->contains("primary"))
                (*model)["primary"] = "";
            (void)write(path, *loaded->doc, *loaded);
        }
    }
    auto seeded = ensure_agents_default_model_for_tier(plan, clock);
    if (!seeded)
        return failf("set_tier_defaults: {}", seeded.error().message);
    return *seeded;
}

Result<bool> migrate_legacy_qv_config()
{
    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    auto loaded = TRY(load(path));
    if (!loaded.present)
        return false;
    if (!loaded.doc)
        return std::unexpected(invalid_data(fmt::format("parse: {}", loaded.parse_error)));
    auto* gateway = member(*loaded.doc, "gateway");
    if (!gateway || !gateway->is_object())
        return false;
    auto* auth = member(*gateway, "auth");
    if (!auth || !auth->is_string())
        return false;
    *auth = Json { { "mode", auth->get<std::string>() } };
    TRY(write(path, *loaded.doc, loaded));
    return true;
}

namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

} // namespace

void ProviderBootstrapFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(APPLY_TIER_CHANGE, [](Call& call, const ApplyTierChangeArgs& a) -> ArmResult {
        qv_apply_tier_change(a.new_tier_str, call.deps.clock);
        return OrderedJson(nullptr);
    });

    registry.add(SET_TIER_DEFAULTS, [](Call& call, const SetTierDefaultsArgs& a) -> ArmResult {
        auto r = qv_set_tier_defaults(a.force.value_or(false), call.deps.clock);
        if (!r)
            return err_text(r.error().message);
        return OrderedJson(*r);
    });

    registry.add(REFRESH_TIER, [](Call& call) -> ArmResult {
        auto r = qv_refresh_tier(call.deps.cloud);
        if (!r)
            return err_text(r.error().message);
        return OrderedJson(*r);
    });
}

} // namespace qv::gateway_config
