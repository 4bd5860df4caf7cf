#pragma once
// The gateway's life in the program: the stored session's check before it starts
// (startup_session.h), and the gateway feature, which keeps the launcher (launcher.h) and the
// chat window's way (navigation.h). The probes are in probe.h, the settings in settings.h.

#include <chrono>
#include <string_view>

#include "dispatch/feature.h"
#include "gateway_lifecycle/launcher.h"
#include "gateway_lifecycle/navigation.h"
#include "gateway_lifecycle/startup_session.h"

namespace qv {
struct AppState;
class Clock;
namespace credential_store {
class CredentialStore;
}
namespace gateway_config {
class ProviderBootstrapFeature;
}
}

namespace qv::gateway_lifecycle {

// The gateway's life in the program: its commands (restarts, window navigation, first-run
// report), the launcher's start at start-up when the provider bootstrap found the provider
// configured (else a login comes first), the launcher's stop for the account side, and at
// exit the launcher's stop.
class GatewayFeature final : public dispatch::Feature {
public:
    // `provider` (which starts before this feature) outlives it.
    GatewayFeature(const gateway_config::ProviderBootstrapFeature& provider, AppState& state,
                   credential_store::CredentialStore& credentials, Clock& clock);
    ~GatewayFeature() override;
    std::string_view name() const override { return "gateway launcher"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;
    bool stop(std::chrono::milliseconds deadline) override;

    Launcher& launcher() { return m_launcher; }
    // The account feature is handed this one.
    account::GatewaySide& account_side() { return m_launcher.account_side(); }
    // Other subsystems that open the chat are handed this one.
    ChatWindow& chat_window() { return m_chat; }

private:
    const gateway_config::ProviderBootstrapFeature& m_provider;
    Launcher m_launcher;
    ChatWindow m_chat;
};

} // namespace qv::gateway_lifecycle
