#pragma once
// The start-up hook: runs once on the GUI thread when the event loop is ready, before the
// main window exists. Only the first-run write and the provider bootstrap can fail it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/services.h"
#include "core/error.h"
#include "shell/shell.h"

namespace qv {
struct AppState;
}

namespace qv::application {

inline constexpr std::string_view BUILD_STAMP = "2026-11-23-1612";

Result<void> setup(shell::Shell& app, AppState& state, Services& services);

struct PairingBind {
    std::string address; // "0.0.0.0", "127.0.0.1", "::1"
    uint16_t port = 0;
    bool ipv6 = false;
};

// QV_PAIRING_BIND: an IPv4 address with a port, or a bracketed IPv6 address with a port.
std::optional<PairingBind> parse_socket_address(std::string_view text);

} // namespace qv::application
