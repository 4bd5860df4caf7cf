#pragma once
// The gateway's fixed port, shared by every test that starts a gateway: a test waits at its end
// until the port is closed again, so a gateway outliving it cannot fail the next one.

#include <chrono>
#include <cstdint>

namespace qv::testing {

// Whether something accepts a connection on the loopback port right now.
bool loopback_port_open(uint16_t port);

// Whether a listener could bind the loopback port now (SO_REUSEADDR, as servers bind).
bool loopback_port_bindable(uint16_t port);

// Waits, at most `limit`, until nothing answers on the gateway port and nothing else holds it;
// false when something still does at the end.
bool wait_gateway_port_closed(std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace qv::testing
