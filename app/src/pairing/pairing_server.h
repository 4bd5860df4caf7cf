#pragma once
// The local pairing HTTP server: GET /pair/health and POST /pair/initiate. Connections are
// served concurrently, each with a deadline for its whole request, a bounded head and body,
// and `Connection: close`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/background_task.h"
#include "pairing/http_request.h"
#include "pairing/pairing_commands.h"

namespace qv::pairing {

struct ServerOptions {
    // Refuse /pair/initiate while the commands' pairing window is shut.
    bool require_window = true;
    size_t max_connections = 64;
    // For a whole request: head and body.
    std::chrono::milliseconds request_deadline { 5000 };
    // /pair/initiate attempts per peer address per minute; 0 turns the limit off.
    size_t initiate_per_peer_per_minute = 20;
    // A listening socket to take over instead of binding (handed down by a detaching parent).
    int adopt_listener_fd = -1;
};

struct BindAddress {
    std::string host = "0.0.0.0"; // IPv4 or IPv6 literal
    uint16_t port = 0;
    std::string text() const;
};

class PairingServerState {
public:
    ~PairingServerState();
    uint16_t bound_port() const { return m_bound_port; }
    bool is_running() const { return !m_stop.load(); }
    // The listener's real address, e.g. "127.0.0.1:43817".
    const std::string& bound_address() const { return m_bound_address; }
    size_t open_connections();

private:
    friend Result<std::shared_ptr<PairingServerState>> start_server(uint16_t, SharedCommands, const BindAddress&, ServerOptions);
    friend bool stop_server(PairingServerState&, std::chrono::milliseconds);
    friend int release_listener(PairingServerState&);
    friend struct ServerLoop;
    int m_listen_fd = -1;
    // Written once when the server stops: wakes every worker waiting for a connection.
    int m_wake_fd = -1;
    uint16_t m_bound_port = 0;
    std::string m_bound_address;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_keep_listener { false };
    std::mutex m_mutex;
    std::condition_variable m_idle;
    // Workers waiting for a connection on the listening socket.
    size_t m_accepting = 0;
    // The connection workers: each accepts a connection and serves it on its own thread (a
    // hand-off to another thread costs a wake-up per handshake), and one more is started when
    // none is left waiting. They are kept for the next connections.
    TaskGroup m_serving { "qv-pairing-conn" };
    std::set<int> m_connections;
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> m_attempts;
};

using SharedServer = std::shared_ptr<PairingServerState>;

// Errors: SessionStorage "failed to bind pairing HTTP server on {}: {}".
Result<SharedServer> start_server(uint16_t preferred_port, SharedCommands commands, const BindAddress& bind,
                                   ServerOptions options = {});
// Stops accepting, cuts open connections and waits for their threads, at most `deadline` in
// all; false when one still runs after it. Idempotent.
bool stop_server(PairingServerState& state, std::chrono::milliseconds deadline = std::chrono::seconds(5));
// Stops serving but keeps the listening socket open and hands it to the caller (for a child
// that carries on with it); -1 when there is none.
int release_listener(PairingServerState& state);

// One request's answer, apart from the sockets (tests and the fuzz driver call it).
// `over_limit` is asked only for a well-formed /pair/initiate inside the pairing window, just
// before the handshake; true answers 429.
http1::Response route_request(PairingCommands& commands, uint16_t bound_port, const http1::RequestHead& head,
                              std::string_view body, bool require_window,
                              const std::function<bool()>& over_limit = {});
http1::Response json_error(int status, std::string_view code, std::string_view detail);

} // namespace qv::pairing
