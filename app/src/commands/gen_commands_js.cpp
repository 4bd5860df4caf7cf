// Writes the pages' module of command names from the command table into the web build, so the
// web code calls commands through constants instead of hand-copied strings:
//   qv_gen_commands_js <commands.js>
// The file is left alone when it already holds the same text, so nothing after it is rebuilt.

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "commands/commands.h"
#include "core/atomic_file.h"
#include "core/generated_file.h"

namespace {

using namespace qv;

std::string render()
{
    std::string out = "// Written by qv_gen_commands_js at build time from the command table; do not edit.\n"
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
    if (argc != 2) {
        fmt::print(stderr, "usage: qv_gen_commands_js <commands.js>\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string text = render();
    if (auto current = fs::read_file(path); current && *current == text)
        return 0;
    if (auto made = fs::ensure_dir(std::filesystem::path(path).parent_path()); !made) {
        fmt::print(stderr, "qv_gen_commands_js: {}: {}\n", path, made.error().message);
        return 1;
    }
    if (auto written = fs::write_file_atomic(path, text); !written) {
        fmt::print(stderr, "qv_gen_commands_js: {}: {}\n", path, written.error().message);
        return 1;
    }
    return 0;
}
