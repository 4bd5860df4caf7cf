#pragma once
// Device pairing: the commands of the pairing panel and the start-up/exit steps of the local
// pairing server and the heartbeat.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "dispatch/fwd.h"

namespace qv {
struct AppState;
}

namespace qv::pairing {

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// Restores the identity (when the data directory is known), starts the server on the address
// and, when it started, the heartbeat; their handles go into AppState.
void start_pairing_services(AppState& state, const std::optional<std::filesystem::path>& data_dir, const std::string& host,
                            uint16_t port);
// Heartbeat first, then the server; each waits a bounded time.
void stop_pairing_services(AppState& state);

} // namespace qv::pairing
