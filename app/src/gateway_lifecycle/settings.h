#pragma once
// Where the gateway listens, which program starts it, and this subsystem's settings: the
// port, the launcher program, the stop's port wait and the 401 relogin (only tests change
// them). Its waits go through the clock each of its parts is handed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/login.h"
#include "core/error.h"

namespace qv {
struct AppState;
}

namespace qv::gateway_lifecycle {

inline constexpr uint16_t GATEWAY_PORT = 28789;
inline constexpr std::string_view GATEWAY_HOST = "127.0.0.1";
inline constexpr std::string_view LAUNCHER_PROGRAM = "quorvane-launcher";

struct Settings {
    // The gateway's port; only tests change it.
    uint16_t port = GATEWAY_PORT;
    // Empty: the sidecar "quorvane-launcher" beside the running program.
    std::string launcher_program;
    // How long a stop waits for the old gateway's port to close.
    std::chrono::milliseconds port_close_wait { 10000 };
    // The 401 relogin; empty: account::silent_relogin.
    std::function<Result<std::optional<account::VoraLoginInfo>>(AppState&)> silent_relogin;
};
Settings settings();
void set_settings(Settings s);

// "127.0.0.1:PORT" and "http://127.0.0.1:PORT/".
std::string gateway_address();
std::string gateway_root_url();

} // namespace qv::gateway_lifecycle
