#include "application/services.h"

#include <csignal>
#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/process.h"

namespace qv::application {
namespace {

constexpr std::string_view NOT_BUILT_CODE = "not_built";

std::unexpected<Error> not_built(std::string_view what)
{
    report_not_built(what);
    return std::unexpected(Error(fmt::format("{}: not built yet", what), std::string(NOT_BUILT_CODE)));
}

} // namespace

void report_not_built(std::string_view what)
{
    log::console(fmt::format("{}: not built yet", what));
}

bool is_not_built(const Error& error)
{
    return error.code == NOT_BUILT_CODE;
}

Services unbuilt_services()
{
    Services s;
    s.install_gateway_plugin = [](shell::Shell&) { report_not_built("gateway plugin installation"); };
    s.migrate_user_config = [] { report_not_built("user configuration migration"); };
    s.first_run_bootstrap = []() -> Result<void> {
        report_not_built("first-run bootstrap");
        return {};
    };
    s.ensure_provider_config_free = []() -> Result<ProviderBootstrapReport> {
        report_not_built("VORA provider bootstrap");
        // Without the gateway configuration nothing is configured: start-up waits for a login.
        return ProviderBootstrapReport { .configured = false, .endpoint = "", .key_source = "None" };
    };
    s.publish_env_key_from_chat_json = [] { report_not_built("key publication from chat.json"); };
    s.didideza_json_path = []() -> Result<std::filesystem::path> { return not_built("gateway configuration check"); };
    s.spawn_launcher_and_wait = [](shell::Shell&) -> Result<void> { return not_built("launcher"); };
    s.kill_launcher = [](std::unique_ptr<proc::Child> child) {
        if (!child)
            return;
        (void)child->kill_group(SIGKILL);
        // Reap it so that no zombie stays behind while the program winds down.
        (void)child->wait_for(std::chrono::milliseconds(2000));
    };
    s.host_bridge_script = [] {
        report_not_built("host bridge script");
        return std::string();
    };

    s.check_stored_session = [](shell::Shell&) { report_not_built("stored session check"); };
    s.resolve_plan_and_default_model = [](shell::Shell&) { report_not_built("plan resolution"); };
    s.start_agent_scheduler = [](AppState&) -> Result<void> {
        report_not_built("agent scheduler");
        return {};
    };
    s.restore_provider_keys_on_boot = [](shell::Shell&) -> Result<size_t> { return not_built("provider-keys restore"); };
    s.start_pairing = [](shell::Shell&, const std::string&, uint16_t) { report_not_built("pairing server and heartbeat"); };
    s.stop_pairing = [] {};
    s.discover_modules = [](shell::Shell&, const std::filesystem::path&) { report_not_built("module registry"); };

    return s;
}

} // namespace qv::application
