#pragma once
// Whether the gateway serves: the port probe, the HTTP readiness probe and the readiness wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"

namespace qv::gateway_lifecycle {

// The compact duration form: 30s, 1.5s, 500ms, 1.234ms, 17.5µs, 12ns.
std::string format_duration(std::chrono::nanoseconds d);

// A TCP connect to 127.0.0.1:port within `limit`; the connection is closed again.
Result<void> tcp_port_open(uint16_t port, std::chrono::milliseconds limit);
// The same without a limit of its own (the system's ordinary connect).
bool tcp_port_open_now(uint16_t port);

// One HTTP/1.1 GET over a fresh connection; the status when it is 2xx, else the error text.
Result<uint16_t> check_http_ready(std::string_view url, std::chrono::milliseconds timeout);

// The error text once the launcher being waited for has ended, nothing while it runs.
using LauncherEnded = std::function<std::optional<std::string>()>;

// Waits until the gateway answers 2xx or the budget is spent; with `launcher_ended`, also
// ends (with its text) as soon as the launcher has exited, for no gateway comes up then.
Result<void> wait_for_gateway_ready(Clock& clock, std::chrono::milliseconds budget, const LauncherEnded& launcher_ended = {});

} // namespace qv::gateway_lifecycle
