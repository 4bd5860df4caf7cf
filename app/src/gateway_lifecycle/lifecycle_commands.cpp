// This subsystem's face in the program: its command arms, its start-up steps and its stop, and
// its functions for the account side.

#include <fmt/format.h>

#include "account/gateway_side.h"
#include "app_state/app_state.h"
#include "core/log.h"
#include "core/process.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "gateway_config/gateway_config.h"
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

GatewayFeature::GatewayFeature(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway)
    : m_launcher(state, credentials, gateway)
{
}

GatewayFeature::~GatewayFeature() { (void)stop(BackgroundTask::DEFAULT_DEADLINE); }

void GatewayFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("first_run_report", [](Call& call) -> ArmResult { return OrderedJson(first_run_report(call.state)); });

    registry.add("start_gateway_after_login", [this](Call&) -> ArmResult { return answer(m_launcher.start_gateway_after_login()); });

    registry.add("qv_refresh_gateway", [this](Call&) -> ArmResult { return answer(m_launcher.qv_refresh_gateway()); });

    registry.add_async("didideza_open_window", [this](Call& call, std::function<void(ArmResult)> reply) {
        auto opened = m_chat.open(call.app);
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

Result<void> GatewayFeature::start(dispatch::StartContext& ctx)
{
    if (!ctx.provider_configured) {
        console("LoginRequired — deferring launcher spawn until vora_login completes");
        log_to_file("setup(): LoginRequired — deferring launcher spawn until vora_login completes");
        return {};
    }
    log_to_file("setup(): spawn_launcher_and_wait start (provider_configured=true)");
    // The fixed port is reported, not the one a test may have set.
    auto ready = m_launcher.spawn_and_wait();
    if (ready) {
        console(fmt::format("gateway READY on port {}", GATEWAY_PORT));
        log_to_file(fmt::format("setup(): spawn_launcher_and_wait Ok — gateway READY port={}", GATEWAY_PORT));
    } else {
        console(fmt::format("gateway NOT ready: {}", ready.error().message));
        log_to_file(fmt::format("setup(): spawn_launcher_and_wait Err — {}", ready.error().message));
    }
    return {};
}

bool GatewayFeature::stop(std::chrono::milliseconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    bool ended = m_launcher.stop(deadline);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return m_chat.stop(std::max(left, std::chrono::milliseconds(0))) && ended;
}

Result<void> StoredSessionFeature::start(dispatch::StartContext& ctx)
{
    validate_vora_key_at_startup(ctx.cloud, &ctx.state);
    purge_dead_vora_key(&ctx.state);
    seed_agents_default_model(resolve_tier_at_startup(ctx.cloud));
    return {};
}

Result<account::VoraProviderBootstrap> AccountGateway::ensure_vora_provider_config_for_tier(account::Tier plan)
{
    return gateway_config::ensure_vora_provider_config_for_tier(plan);
}

void AccountGateway::replace_secret_ref_with_literal() { gateway_config::replace_secret_ref_with_literal(); }

bool AccountGateway::restore_vora_provider_secret_ref() { return gateway_config::restore_vora_provider_secret_ref(); }

Result<void> AccountGateway::ensure_agents_default_model_for_tier(account::Tier plan)
{
    TRY(gateway_config::ensure_agents_default_model_for_tier(plan));
    return {};
}

Result<void> AccountGateway::ensure_memory_search_default()
{
    TRY(gateway_config::ensure_memory_search_default());
    return {};
}

Result<void> AccountGateway::wait_for_gateway_ready(std::chrono::milliseconds budget) { return gateway_lifecycle::wait_for_gateway_ready(budget); }

Result<void> AccountGateway::check_http_ready(const std::string& url, std::chrono::milliseconds timeout)
{
    TRY(gateway_lifecycle::check_http_ready(url, timeout));
    return {};
}

void AccountGateway::stop_launcher(proc::Child& child) { stop_launcher_child(child); }

} // namespace qv::gateway_lifecycle
