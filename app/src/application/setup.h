#pragma once
// The start-up hook: runs once on the GUI thread when the event loop is ready, before the
// main window exists. It prints the banner, then runs every feature's start-up step in order;
// only the first-run write and the provider bootstrap fail it in the program.

#include <span>
#include <string_view>

#include "core/error.h"
#include "dispatch/feature.h"
#include "shell/shell.h"

namespace qv {
struct AppState;
class Clock;
namespace cloud {
class Client;
}
}

namespace qv::application {

inline constexpr std::string_view BUILD_STAMP = "2026-11-23-1612";

Result<void> setup(shell::Shell& app, AppState& state, const cloud::Client& cloud, Clock& clock,
                   std::span<dispatch::Feature* const> start_order);

} // namespace qv::application
