// Writes the pages' module of command names from the command table, so the web code calls
// commands through constants instead of hand-copied strings:
//   qv_gen_commands_js <commands.js>          rewrite the file
//   qv_gen_commands_js --check <commands.js>  exit 1 when the file differs from the table

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "commands/commands.h"
#include "core/generated_file.h"

namespace {

using namespace qv;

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
    // Names are written unquoted as object keys; anything but a plain identifier would need
    // escaping, which a command name never should.
    for (auto name : commands::names()) {
        if (!plain_identifier(name)) {
            fmt::print(stderr, "qv_gen_commands_js: command name \"{}\" is not a plain identifier\n", name);
            return 1;
        }
    }
    return write_generated_file(argc, argv, {"qv_gen_commands_js", "commands.js", "the command table", "qv_update_commands_js"}, render());
}
