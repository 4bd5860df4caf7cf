#pragma once
// The one table of commands the pages may call: each name with how it runs, whether the
// gateway's pages may call it and the arguments it decodes. It is put together at build time
// from the ordered list of names (commands/command_list.h) and each folder's declarations
// (<folder>/commands.h, see commands/declare.h). The dispatcher's lookup, the permission
// manifest, the access table and the pages' names (the web build's generated/commands.js,
// written by qv_gen_commands_js) all come from it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::commands {

// Sync: answered before the arm returns, on the dispatcher's lane, one call at a time.
// Async: answered later by a task on the asynchronous run time.
enum class CommandMode { Sync, Async };

// How an argument is read from its JSON value.
enum class ArgType { Text, Bool, U64, I64, Uuid, Json, Record };

// One argument of a command, or one field of a record argument.
struct Argument {
    std::string_view key;
    ArgType type;
    // Absent or null gives none.
    bool optional = false;
    // The record's type name for ArgType::Record ("EventIn").
    std::string_view record = {};
    // The record's fields for ArgType::Record, in declaration order.
    std::span<const Argument> fields = {};
};

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
    // The gateway's pages in the main window may call it too; every command is open to the
    // application's own pages there.
    bool gateway_allowed = false;
    // The arguments read from JSON, in decoding order: the fields of its argument record.
    std::span<const Argument> arguments = {};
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

// The command's arguments in decoding order.
std::vector<Argument> arguments(const CommandEntry& entry);
// The fields of a record argument type, in declaration order (empty for an unknown name).
std::vector<Argument> record_fields(std::string_view record);

// What a caller gets for a name that is not in the table.
std::string not_found_text(std::string_view name);

} // namespace qv::commands
