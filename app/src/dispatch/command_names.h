#pragma once
// The dispatcher's view of the command table (commands/commands.h): which names exist and
// how each runs.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"

namespace qv::dispatch {

using CommandMode = commands::CommandMode;
using CommandName = commands::CommandEntry;

std::span<const CommandName> command_names();
// The names alone, in table order (the permission manifest and the access table are checked
// against this list).
std::vector<std::string> command_name_list();

// Exact byte-wise match (no case folding or trimming); nullptr when the name is not in the table.
const CommandName* find_command(std::string_view name);

// What a caller gets for a name that is not in the table.
std::string not_found_text(std::string_view name);

} // namespace qv::dispatch
