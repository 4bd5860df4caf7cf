#pragma once
// Device pairing: the commands of the pairing panel, and the local pairing server with its
// heartbeat, which start-up starts and exit stops.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "dispatch/feature.h"
#include "pairing/pairing_commands.h"

namespace qv::pairing {

class PairingServerState;
class PairingHeartbeatState;

struct PairingBind {
    std::string address; // "0.0.0.0", "127.0.0.1", "::1"
    uint16_t port = 0;
    bool ipv6 = false;
};

// QV_PAIRING_BIND: an IPv4 address with a port, or a bracketed IPv6 address with a port.
std::optional<PairingBind> parse_socket_address(std::string_view text);

class PairingFeature final : public dispatch::Feature {
public:
    // Builds the one commands state the panel's commands and the server share.
    explicit PairingFeature(Clock& clock);
    ~PairingFeature() override;
    std::string_view name() const override { return "pairing"; }
    // The identity file's.
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    // Restores the identity (when the data directory resolves), then starts the server on
    // QV_PAIRING_BIND (else every interface, a port the system chooses) and, when it is up,
    // the heartbeat. A server that cannot bind is reported; start-up goes on.
    Result<void> start(dispatch::StartContext& ctx) override;
    // The heartbeat first, then the server.
    bool stop(std::chrono::milliseconds deadline) override;

    const SharedCommands& commands() const { return m_commands; }

private:
    SharedCommands m_commands;
    Guarded<std::shared_ptr<PairingServerState>> m_server;
    Guarded<std::shared_ptr<PairingHeartbeatState>> m_heartbeat;
};

} // namespace qv::pairing
