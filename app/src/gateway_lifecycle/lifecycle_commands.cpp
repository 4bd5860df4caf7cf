// Command arms of this subsystem and its functions for the account side.

#include <csignal>

#include "account/gateway_seam.h"
#include "app_state/app_state.h"
#include "core/process.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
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

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("first_run_report", [](Call& call) -> ArmResult { return OrderedJson(first_run_report(call.state)); });

    registry.add("start_gateway_after_login", [](Call& call) -> ArmResult { return answer(start_gateway_after_login(call.state, call.deps.credentials)); });

    registry.add("qv_refresh_gateway", [](Call& call) -> ArmResult { return answer(qv_refresh_gateway(call.state, call.deps.credentials)); });

    registry.add_async("didideza_open_window", [](Call& call, std::function<void(ArmResult)> reply) {
        auto opened = didideza_open_window(call.app);
        if (!opened)
            reply(err_text(opened.error().message));
        else
            reply(OrderedJson(*opened));
    });

    registry.add("didideza_back_to_dashboard", [](Call& call) -> ArmResult { return answer(didideza_back_to_dashboard(call.app, call.state)); });

    registry.add("qv_open_overlay", [](Call& call) -> ArmResult {
        auto key = TRY(call.args.text("overlayKey"));
        return answer(qv_open_overlay(call.app, call.state, key));
    });

    registry.add("qv_close_overlay", [](Call& call) -> ArmResult { return answer(qv_close_overlay(call.app, call.state)); });
}

void add_account_hooks(account::GatewayHooks& hooks)
{
    hooks.wait_for_gateway_ready = [](std::chrono::milliseconds budget) { return wait_for_gateway_ready(budget); };
    hooks.check_http_ready = [](const std::string& url, std::chrono::milliseconds timeout) -> Result<void> {
        TRY(check_http_ready(url, timeout));
        return {};
    };
    hooks.stop_launcher = [](proc::Child& child) { stop_launcher_child(child); };
}

} // namespace qv::gateway_lifecycle
