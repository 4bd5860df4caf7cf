#pragma once
// Local modules and the cloud marketplace: the module commands, and the start-up discovery
// that fills the registry kept in AppState.

#include <filesystem>
#include <memory>

#include "dispatch/fwd.h"

namespace qv {
struct AppState;
namespace shell {
class Shell;
}
}

namespace qv::modules {

namespace registry {
class Registry;
}

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// Scans <data_dir>/modules, then the resources' modules folder, with their console lines,
// and puts the registry in AppState.
void discover_at_startup(shell::Shell& app, AppState& state, const std::filesystem::path& data_dir);

// The registry in AppState (an empty one is put there when none is).
std::shared_ptr<registry::Registry> current_registry(AppState& state);

} // namespace qv::modules
