// The gateway feature: its command arms, its start-up step and its stop.

#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "gateway_lifecycle/commands.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/first_run_report.h"
#include "gateway_lifecycle/gateway_lifecycle.h"
#include "gateway_lifecycle/navigation.h"
#include "gateway_lifecycle/settings.h"
#include "shell/shell.h"

namespace qv::gateway_lifecycle {
namespace {

using dispatch::answer;
using dispatch::ArmResult;
using dispatch::Call;
using dispatch::err_text;

} // namespace

GatewayFeature::GatewayFeature(const gateway_config::ProviderBootstrapFeature& provider, AppState& state,
                               credential_store::CredentialStore& credentials, Clock& clock)
    : m_provider(provider)
    , m_launcher(state, credentials, clock)
    , m_chat(clock)
{
}

GatewayFeature::~GatewayFeature() { (void)stop(BackgroundTask::DEFAULT_DEADLINE); }

void GatewayFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(FIRST_RUN_REPORT, [this](Call& call) -> ArmResult { return OrderedJson(first_run_report(call.state, m_launcher.slot())); });

    registry.add(START_GATEWAY_AFTER_LOGIN, [this](Call&) -> ArmResult { return answer(m_launcher.start_gateway_after_login()); });

    registry.add(REFRESH_GATEWAY, [this](Call&) -> ArmResult { return answer(m_launcher.qv_refresh_gateway()); });

    registry.add(DIDIDEZA_OPEN_WINDOW, [this](Call& call, std::function<void(ArmResult)> reply) {
        auto opened = m_chat.open(call.app);
        if (!opened)
            reply(err_text(opened.error().message));
        else
            reply(OrderedJson(*opened));
    });

    registry.add(DIDIDEZA_BACK_TO_DASHBOARD, [](Call& call) -> ArmResult { return answer(didideza_back_to_dashboard(call.app, call.state)); });

    registry.add(OPEN_OVERLAY, [](Call& call, const OpenOverlayArgs& a) -> ArmResult {
        return answer(qv_open_overlay(call.app, call.state, a.overlay_key));
    });

    registry.add(CLOSE_OVERLAY, [](Call& call) -> ArmResult { return answer(qv_close_overlay(call.app, call.state)); });
}

Result<void> GatewayFeature::start(dispatch::StartContext&)
{
    if (!m_provider.provider_configured()) {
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
    StopDeadline until(deadline);
    bool ended = m_launcher.stop(until.left());
    return m_chat.stop(until.left()) && ended;
}

} // namespace qv::gateway_lifecycle
