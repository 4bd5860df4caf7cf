#pragma once
// The local tools' listing command.

#include <tuple>

#include "commands/declare.h"

namespace qv::tools::schemas {

inline constexpr commands::Sync<> LIST_TOOLS {"qv_list_tools", commands::GATEWAY};

inline constexpr std::tuple COMMANDS { LIST_TOOLS };

} // namespace qv::tools::schemas

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& tool_schemas = qv::tools::schemas::COMMANDS;
}
