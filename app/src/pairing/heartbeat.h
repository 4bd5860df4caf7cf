#pragma once
// The heartbeat thread: about once a minute it tells the cloud how a phone reaches this
// desktop (a tailnet address, or "relay") and forgets expired pairing sessions.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/background_task.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"

namespace qv::pairing {

struct HeartbeatEndpoint {
    std::optional<std::string> url;
    std::string kind = "relay";
};

struct HeartbeatOptions {
    std::chrono::milliseconds interval { 60000 };
    // The tailnet address lookup; it counts as failed after this long.
    std::chrono::milliseconds lookup_limit { 3000 };
    // The program asked for the tailnet address (looked up on PATH).
    std::string lookup_program = "tailscale";
    // A loopback-only server is not reachable from a phone: announce "relay" without asking.
    bool loopback_bind = false;
};

// Its destructor stops the thread (a bounded wait).
class PairingHeartbeatState {
public:
    const HeartbeatEndpoint& endpoint() const { return m_endpoint; }

private:
    friend std::shared_ptr<PairingHeartbeatState> start_heartbeat(SharedCommands, SharedServer, HeartbeatOptions);
    friend bool stop_heartbeat(PairingHeartbeatState&, std::chrono::milliseconds);
    HeartbeatEndpoint m_endpoint;
    BackgroundTask m_task;
};

// The first non-empty line of the lookup's output when it is a dotted-quad IPv4 address.
std::optional<std::string> parse_tailnet_ipv4(std::string_view output);
HeartbeatEndpoint discover_endpoint(uint16_t bound_port, const HeartbeatOptions& options);
std::optional<uint16_t> url_port(std::string_view url);
// One beat: returns how many expired sessions it removed.
size_t heartbeat_tick(PairingCommands& commands, uint16_t bound_port, const HeartbeatEndpoint& endpoint);

std::shared_ptr<PairingHeartbeatState> start_heartbeat(SharedCommands commands, SharedServer server,
                                                       HeartbeatOptions options = {});
// Signals the thread and waits for it, at most `limit` (a beat waiting on the cloud takes up to
// its request deadline); false when it still runs. Idempotent.
bool stop_heartbeat(PairingHeartbeatState& state, std::chrono::milliseconds limit = std::chrono::seconds(15));

} // namespace qv::pairing
