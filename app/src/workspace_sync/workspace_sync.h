#pragma once
// The note sync's commands (status and token refresh) and its start at program start-up.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/fwd.h"

namespace qv {
struct AppState;
}

namespace qv::workspace_sync {

class WorkspaceClient;

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps);

// The start-up step: hands the client its cursor folder (or says it cannot persist), starts
// the loop and says so; without a client it says that nothing was started.
void start_at_startup(AppState& state, const std::optional<std::filesystem::path>& app_data_dir);

} // namespace qv::workspace_sync
