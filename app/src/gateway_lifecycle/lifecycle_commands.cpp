// Command arms, start-up services and the account side's gateway functions of this subsystem.

#include <csignal>

#include "account/gateway_seam.h"
#include "application/app_state.h"
#include "application/services.h"
#include "core/process.h"
#include "dispatch/command.h"
#include "gateway_lifecycle/first_run_report.h"
#include "gateway_lifecycle/gateway_lifecycle.h"
#include "gateway_lifecycle/navigation.h"
#include "gateway_lifecycle/startup_session.h"
#include "shell/shell.h"

namespace qv::gateway_lifecycle {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

QV_COMMAND_ARM(first_run_report, [](Call& call) -> ArmResult { return OrderedJson(first_run_report(call.state)); });

QV_COMMAND_ARM(start_gateway_after_login,
               [](Call& call) -> ArmResult { return answer(start_gateway_after_login(call.app, call.state)); });

QV_COMMAND_ARM(qv_refresh_gateway, [](Call& call) -> ArmResult { return answer(qv_refresh_gateway(call.app, call.state)); });

QV_ASYNC_COMMAND_ARM(didideza_open_window, [](Call& call, std::function<void(ArmResult)> reply) {
    auto opened = didideza_open_window(call.app);
    if (!opened)
        reply(err_text(opened.error().message));
    else
        reply(OrderedJson(*opened));
});

QV_COMMAND_ARM(didideza_back_to_dashboard,
               [](Call& call) -> ArmResult { return answer(didideza_back_to_dashboard(call.app, call.state)); });

QV_COMMAND_ARM(qv_open_overlay, [](Call& call) -> ArmResult {
    auto key = TRY_ARG(call.args.text("overlayKey"));
    return answer(qv_open_overlay(call.app, call.state, key));
});

QV_COMMAND_ARM(qv_close_overlay, [](Call& call) -> ArmResult { return answer(qv_close_overlay(call.app, call.state)); });

QV_STARTUP_SERVICE(spawn_launcher_and_wait, [](shell::Shell& app) -> Result<void> {
    install_account_hooks();
    return spawn_launcher_and_wait(app);
});

QV_STARTUP_SERVICE(kill_launcher, [](std::unique_ptr<proc::Child> child) {
    if (child)
        stop_launcher_child(*child);
});

QV_STARTUP_SERVICE(check_stored_session, [](shell::Shell& app) {
    install_account_hooks();
    auto* state = app.state<AppState>();
    validate_vora_key_at_startup(state);
    purge_dead_vora_key(state);
});

QV_STARTUP_SERVICE(resolve_plan_and_default_model, [](shell::Shell&) { seed_agents_default_model(resolve_tier_at_startup()); });

// The account folder is initialised before this one (link order), so its hook table exists.
[[maybe_unused]] const bool g_hooks_installed = [] {
    install_account_hooks();
    return true;
}();

} // namespace

void install_account_hooks()
{
    // Only our own members are set; whatever another subsystem installed stays.
    auto hooks = account::gateway();
    hooks.wait_for_gateway_ready = [](std::chrono::milliseconds budget) { return wait_for_gateway_ready(budget); };
    hooks.check_http_ready = [](const std::string& url, std::chrono::milliseconds timeout) -> Result<void> {
        TRY(check_http_ready(url, timeout));
        return {};
    };
    hooks.stop_launcher = [](proc::Child& child) { stop_launcher_child(child); };
    account::set_gateway_hooks(std::move(hooks));
}

} // namespace qv::gateway_lifecycle
