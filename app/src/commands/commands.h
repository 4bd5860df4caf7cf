#pragma once
// The one table of commands the pages may call: each name with how it runs and whether the
// gateway's pages may call it. The dispatcher's lookup, the permission manifest, the access
// table and the pages' names (web/lib/commands.js, written by qv_gen_commands_js) all come
// from it, so a command is added in one place.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::commands {

// Sync: answered before the arm returns, on the command thread, one call at a time.
// Async: answered later by a task on the asynchronous run time.
enum class CommandMode { Sync, Async };

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
    // The gateway's pages in the main window may call it too; every command is open to the
    // application's own pages there.
    bool gateway_allowed = false;
};

// Every command once, in the order of the permission manifest's default set.
std::span<const CommandEntry> table();
// The names alone, in table order.
std::span<const std::string_view> names();
std::vector<std::string> name_list();
// The names the gateway's pages may call, in table order.
std::span<const std::string_view> gateway_names();

// Exact byte-wise match (no case folding or trimming); nullptr when the name is not in the table.
const CommandEntry* find(std::string_view name);

// What a caller gets for a name that is not in the table.
std::string not_found_text(std::string_view name);
// What a name of the table answers while no subsystem has registered its arm.
std::string not_built_text(std::string_view name);

} // namespace qv::commands
