#pragma once
// The heartbeat thread: about once a minute it tells the cloud how a phone reaches this
// desktop (a tailnet address, or "relay") and forgets expired pairing sessions.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <future>
#include <thread>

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

class PairingHeartbeatState {
public:
    ~PairingHeartbeatState();
    const HeartbeatEndpoint& endpoint() const { return m_endpoint; }

private:
    friend std::shared_ptr<PairingHeartbeatState> start_heartbeat(SharedCommands, SharedServer, HeartbeatOptions);
    friend void stop_heartbeat(PairingHeartbeatState&, std::chrono::milliseconds);
    HeartbeatEndpoint m_endpoint;
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
    };
    std::shared_ptr<Control> m_control = std::make_shared<Control>();
    std::atomic<bool> m_stopped { false };
    std::thread m_thread;
    std::shared_ptr<std::promise<void>> m_done;
};

// The first non-empty line of the lookup's output when it is a dotted-quad IPv4 address.
std::optional<std::string> parse_tailnet_ipv4(std::string_view output);
HeartbeatEndpoint discover_endpoint(uint16_t bound_port, const HeartbeatOptions& options);
std::optional<uint16_t> url_port(std::string_view url);
// One beat: returns how many expired sessions it removed.
size_t heartbeat_tick(PairingCommands& commands, uint16_t bound_port, const HeartbeatEndpoint& endpoint);

std::shared_ptr<PairingHeartbeatState> start_heartbeat(SharedCommands commands, SharedServer server,
                                                       HeartbeatOptions options = {});
// Signals the thread and waits for it, at most `limit`. Idempotent.
void stop_heartbeat(PairingHeartbeatState& state, std::chrono::milliseconds limit = std::chrono::seconds(15));

} // namespace qv::pairing
