/*
 * Forwards the dispatcher's questions about command names to the shared table in commands, and
 * keeps no list or state here.
 */
#include "dispatch/command_names.h"

namespace qv::dispatch {

std::span<const CommandName> command_names() { return commands::table(); }
std::vector<std::string> command_name_list() { return commands::name_list(); }
const CommandName* find_command(std::string_view name) { return commands::find(name); }
std::string not_found_text(std::string_view name) { return commands::not_found_text(name); }

} // namespace qv::dispatch
