#pragma once
// The note sync's commands.

#include <tuple>

#include "commands/declare.h"

namespace qv::workspace_sync {

inline constexpr commands::Sync<> WORKSPACE_STATUS {"qv_workspace_status"};
inline constexpr commands::Sync<> WORKSPACE_REFRESH_JWT {"qv_workspace_refresh_jwt"};

inline constexpr std::tuple COMMANDS { WORKSPACE_STATUS, WORKSPACE_REFRESH_JWT };

} // namespace qv::workspace_sync

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& workspace_sync = qv::workspace_sync::COMMANDS;
}
