// The command table: the ordered names of command_list.h, each with what its folder declares
// in its commands.h. The build writes commands/declared_commands.h, which includes every
// folder's declarations and puts their lists together as DECLARED.

#include "commands/commands.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "commands/command_list.h"
#include "commands/declare.h"
#include "commands/declared_commands.h"

namespace qv::commands {
namespace {

template<typename C>
constexpr CommandEntry entry_of(const C& command)
{
    return { command.name, C::MODE, command.access == Access::Gateway,
             declaring::ARGUMENTS<typename C::Arguments> };
}

constexpr auto DECLARED_ENTRIES = std::apply(
    [](const auto&... command) { return std::array<CommandEntry, sizeof...(command)> { entry_of(command)... }; }, DECLARED);

constexpr size_t declarations_of(std::string_view name)
{
    return std::ranges::count(DECLARED_ENTRIES, name, &CommandEntry::name);
}

static_assert(std::ranges::all_of(COMMAND_LIST, [](std::string_view name) { return declarations_of(name) == 1; }),
              "every name of command_list.h is declared once, in the commands.h of its folder");
static_assert(std::ranges::all_of(COMMAND_LIST, [](std::string_view name) {
                  return std::ranges::count(COMMAND_LIST, name) == 1;
              }),
              "command_list.h names each command once");
static_assert(DECLARED_ENTRIES.size() == COMMAND_LIST.size(), "every declared name is in command_list.h");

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

// In the order of the list.
constexpr std::array<CommandEntry, COMMAND_LIST.size()> TABLE = [] {
    std::array<CommandEntry, COMMAND_LIST.size()> out {};
    std::ranges::transform(COMMAND_LIST, out.begin(), [](std::string_view name) {
        return *std::ranges::find(DECLARED_ENTRIES, name, &CommandEntry::name);
    });
    return out;
}();

constexpr std::size_t GATEWAY_COUNT = std::ranges::count(TABLE, true, &CommandEntry::gateway_allowed);

constexpr std::array<std::string_view, GATEWAY_COUNT> GATEWAY_NAMES = [] {
    std::array<std::string_view, GATEWAY_COUNT> out {};
    auto next = out.begin();
    for (const auto& entry : TABLE)
        if (entry.gateway_allowed)
            *next++ = entry.name;
    return out;
}();

} // namespace

std::span<const CommandEntry> table() { return TABLE; }
std::span<const std::string_view> names() { return COMMAND_LIST; }
std::span<const std::string_view> gateway_names() { return GATEWAY_NAMES; }

std::vector<std::string> name_list()
{
    return {COMMAND_LIST.begin(), COMMAND_LIST.end()};
}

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
