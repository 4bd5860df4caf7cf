// Writes the pages' module of command names from the command table, so the web code calls
// commands through constants instead of hand-copied strings:
//   qv_gen_commands_js <commands.js>          rewrite the file
//   qv_gen_commands_js --check <commands.js>  exit 1 when the file differs from the table

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/commands.h"
#include "core/atomic_file.h"

namespace {

using namespace qv;

// Names are written unquoted as object keys; anything but a plain identifier would need
// escaping, which a command name never should.
bool plain_identifier(std::string_view name)
{
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) && std::ranges::all_of(name, word);
}

std::string render()
{
    std::string out = "// Written by qv_gen_commands_js from the command table (app/src/commands/command_table.cpp);\n"
                      "// do not edit. After changing the table: cmake --build build --target qv_update_commands_js\n"
                      "\n"
                      "// Every desktop command the pages may call, by its name.\n"
                      "export const COMMANDS = /* @__PURE__ */ Object.freeze({\n";
    for (auto name : commands::names())
        out += fmt::format("  {0}: '{0}',\n", name);
    out += "});\n"
           "\n"
           "// The commands the gateway's pages in the main window may call as well.\n"
           "export const GATEWAY_COMMANDS = /* @__PURE__ */ Object.freeze([\n";
    for (auto name : commands::gateway_names())
        out += fmt::format("  COMMANDS.{},\n", name);
    out += "]);\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        std::fputs("usage: qv_gen_commands_js [--check] <commands.js>\n", stderr);
        return 2;
    }
    const std::string path = argv[argc - 1];
    for (auto name : commands::names()) {
        if (!plain_identifier(name)) {
            fmt::print(stderr, "qv_gen_commands_js: command name \"{}\" is not a plain identifier\n", name);
            return 1;
        }
    }
    const std::string text = render();
    if (check) {
        auto current = fs::read_file(path);
        if (current && *current == text)
            return 0;
        fmt::print(stderr, "{} does not match the command table; run: cmake --build build --target {}\n", path,
                   "qv_update_commands_js");
        return 1;
    }
    if (auto written = fs::write_file_atomic(path, text); !written) {
        fmt::print(stderr, "qv_gen_commands_js: {}: {}\n", path, written.error().message);
        return 1;
    }
    return 0;
}
