// Hands this folder's functions to start-up and to the account side.
#include "account/gateway_seam.h"
#include "application/services.h"
#include "bootstrap/plugin_install.h"
#include "bootstrap/user_config_migration.h"
#include "core/log.h"
#include "gateway_config/gateway_config.h"

namespace qv::gateway_config {
namespace {

// Read-modify-write of the account side's hooks, so that the functions other gateway
// folders installed stay in place.
bool install_account_hooks()
{
    auto hooks = account::gateway();
    hooks.didideza_json_path = [] { return didideza_json_path(); };
    hooks.read_system_didideza_vora_base_url = [] { return read_system_didideza_vora_base_url(); };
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
    account::set_gateway_hooks(std::move(hooks));
    return true;
}

// The account folder is initialised before this one (link order), so its hook table exists.
[[maybe_unused]] const bool g_hooks_installed = install_account_hooks();

} // namespace
} // namespace qv::gateway_config

QV_STARTUP_SERVICE(install_gateway_plugin, [](qv::shell::Shell&) {
    // Again at start-up, after every static installation has run.
    qv::gateway_config::install_account_hooks();
    qv::log::console_line(qv::bootstrap::install_line(qv::bootstrap::install_vora_plugin()));
});

QV_STARTUP_SERVICE(migrate_user_config,
                   [] { qv::log::console_line(qv::migration::outcome_line(qv::migration::migrate_user_config())); });

QV_STARTUP_SERVICE(first_run_bootstrap, [] { return qv::migration::first_run_bootstrap(); });

QV_STARTUP_SERVICE(ensure_provider_config_free, []() -> qv::Result<qv::application::ProviderBootstrapReport> {
    auto r = TRY(qv::gateway_config::ensure_vora_provider_config_for_tier(qv::account::Tier::Free));
    return qv::application::ProviderBootstrapReport { r.configured, r.endpoint,
                                                      std::string(qv::account::key_source_name(r.key_source)) };
});

QV_STARTUP_SERVICE(publish_env_key_from_chat_json, [] { (void)qv::gateway_config::publish_env_key_from_chat_json(); });

QV_STARTUP_SERVICE(didideza_json_path,
                   []() -> qv::Result<std::filesystem::path> { return qv::gateway_config::didideza_json_path(); });
