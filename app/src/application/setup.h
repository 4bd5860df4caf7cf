#pragma once
// The start-up hook: runs once on the GUI thread when the event loop is ready, before the
// main window exists. Only the first-run write and the provider bootstrap can fail it.

#include <optional>
#include <string_view>

#include "application/services.h"
#include "core/error.h"
#include "shell/shell.h"

namespace qv::application {

inline constexpr std::string_view BUILD_STAMP = "2026-11-23-1612";

Result<void> setup(shell::Shell& app, Services& services);

// QV_PAIRING_BIND: an IPv4 address with a port, or a bracketed IPv6 address with a port.
std::optional<PairingBind> parse_socket_address(std::string_view text);

} // namespace qv::application
