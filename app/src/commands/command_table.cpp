// The command table: every command its folder declares in its commands.h, those named in
// command_list.h first and in its order (commands/table_order.h). The build writes
// commands/declared_commands.h, which includes every folder's declarations and puts their
// lists together as DECLARED.

#include "commands/commands.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "commands/command_list.h"
#include "commands/declare.h"
#include "commands/declared_commands.h"
#include "commands/table_order.h"

namespace qv::commands {
namespace {

// Turns commands of different template types into one entry type. The argument span points at the
// static ARGUMENTS array of the record type, so it stays valid in every copy of the entry.
template<typename C>
constexpr CommandEntry entry_of(const C& command)
{
    return { command.name, C::MODE, command.access == Access::Gateway,
             declaring::ARGUMENTS<typename C::Arguments> };
}

// DECLARED is a tuple of differing types, so its elements are expanded as a pack; the array keeps
// the tuple's order.
constexpr auto DECLARED_ENTRIES = std::apply(
    [](const auto&... command) { return std::array<CommandEntry, sizeof...(command)> { entry_of(command)... }; }, DECLARED);

// Index i here names entry i of DECLARED_ENTRIES; TABLE relies on that match.
constexpr auto DECLARED_NAMES = [] {
    std::array<std::string_view, DECLARED_ENTRIES.size()> out {};
    std::ranges::transform(DECLARED_ENTRIES, out.begin(), &CommandEntry::name);
    return out;
}();

static_assert(std::ranges::all_of(DECLARED_NAMES, [](std::string_view name) { return std::ranges::count(DECLARED_NAMES, name) == 1; }),
              "each command is declared once, in the commands.h of its folder");
// Only this direction is an error: a declared command that command_list.h leaves out still
// compiles.
static_assert(std::ranges::all_of(COMMAND_LIST, [](std::string_view name) { return std::ranges::count(DECLARED_NAMES, name) == 1; }),
              "every name of command_list.h is declared, in the commands.h of its folder");
// The check before this one counts in DECLARED_NAMES, so it would let a name listed twice in
// COMMAND_LIST through.
static_assert(std::ranges::all_of(COMMAND_LIST, [](std::string_view name) {
                  return std::ranges::count(COMMAND_LIST, name) == 1;
              }),
              "command_list.h names each command once");

// The arguments of a record argument are plain: no record and no UUID inside a record.
constexpr bool plain_record_fields(const Argument& arg)
{
    return arg.type != ArgType::Record || std::ranges::none_of(arg.fields, [](const Argument& field) {
        return field.type == ArgType::Record || field.type == ArgType::Uuid;
    });
}
static_assert(std::ranges::all_of(DECLARED_ENTRIES, [](const CommandEntry& entry) {
    return std::ranges::all_of(entry.arguments, plain_record_fields);
}));

// table_order works on names and gives indices into DECLARED_NAMES, which pick the entries here.
// If it gave 2, 0, 1, the third declared command would come first in the table.
constexpr auto TABLE = [] {
    std::array<CommandEntry, DECLARED_ENTRIES.size()> out {};
    std::ranges::transform(table_order(COMMAND_LIST, DECLARED_NAMES), out.begin(), [](size_t i) { return DECLARED_ENTRIES[i]; });
    return out;
}();

constexpr auto NAMES = [] {
    std::array<std::string_view, TABLE.size()> out {};
    std::ranges::transform(TABLE, out.begin(), &CommandEntry::name);
    return out;
}();

// Counted ahead of the names because an array's size must be a constant before the array can be
// filled.
constexpr std::size_t GATEWAY_COUNT = std::ranges::count(TABLE, true, &CommandEntry::gateway_allowed);

// GATEWAY_COUNT uses the same flag as this loop, so `next` stops exactly at the end: with flags
// true, false, true the size is 2 and two names are written.
constexpr std::array<std::string_view, GATEWAY_COUNT> GATEWAY_NAMES = [] {
    std::array<std::string_view, GATEWAY_COUNT> out {};
    auto next = out.begin();
    for (const auto& entry : TABLE)
        if (entry.gateway_allowed)
            *next++ = entry.name;
    return out;
}();

} // namespace

// The spans view constants with static storage, so callers may keep them for the life of the
// program.
std::span<const CommandEntry> table() { return TABLE; }
std::span<const std::string_view> names() { return NAMES; }
std::span<const std::string_view> gateway_names() { return GATEWAY_NAMES; }

std::vector<std::string> name_list()
{
    return {NAMES.begin(), NAMES.end()};
}

// The result points into TABLE and needs no freeing; check it for nullptr before use.
const CommandEntry* find(std::string_view name)
{
    // Lengths first: most entries differ in length, so the bytes are rarely read.
    for (const auto& entry : TABLE) {
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    return nullptr;
}

std::vector<Argument> arguments(const CommandEntry& entry)
{
    return {entry.arguments.begin(), entry.arguments.end()};
}

// The first argument that names the record answers for all of them, since the field list comes
// from the record's type and not from the command that uses it.
std::vector<Argument> record_fields(std::string_view record)
{
    for (const auto& entry : TABLE)
        for (const auto& arg : entry.arguments)
            if (arg.type == ArgType::Record && arg.record == record)
                return {arg.fields.begin(), arg.fields.end()};
    return {};
}

std::string not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

} // namespace qv::commands
