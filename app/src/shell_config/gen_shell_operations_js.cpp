// Writes the pages' module of shell operation names from the shell's operation table, so the
// web code calls the shell's operations through constants instead of hand-copied strings:
//   qv_gen_shell_operations_js <shell_operations.js>          rewrite the file
//   qv_gen_shell_operations_js --check <shell_operations.js>  exit 1 when the file differs

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/generated_file.h"
#include "shell_config/shell_operations.h"

namespace {

using namespace qv;

// "window.set_title" -> "WINDOW_SET_TITLE".
std::string key_of(std::string_view name)
{
    std::string out;
    for (char c : name)
        out.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
}

// Every name's key, or the first name whose key cannot be written or is taken twice.
std::string check_keys()
{
    std::set<std::string> keys;
    auto take = [&](std::string_view name) {
        auto key = key_of(name);
        return plain_identifier(key) && keys.insert(key).second;
    };
    for (const auto& family : shell_config::shell_families())
        for (auto op : family.operations)
            if (!take(op))
                return std::string(op);
    keys.clear();
    for (auto event : shell_config::shell_events())
        if (!take(event))
            return std::string(event);
    return {};
}

std::string render()
{
    std::string out = "// Written by qv_gen_shell_operations_js from the shell's operation table\n"
                      "// (app/src/shell_config/shell_operations.cpp); do not edit. After changing the table:\n"
                      "// cmake --build build --target qv_update_shell_operations_js\n"
                      "\n"
                      "// Every operation of the shell that a page could call, by its name.\n"
                      "export const SHELL_OPERATIONS = /* @__PURE__ */ Object.freeze({\n";
    for (const auto& family : shell_config::shell_families())
        for (auto op : family.operations)
            out += fmt::format("  {}: '{}',\n", key_of(op), op);
    out += "});\n"
           "\n"
           "// The events the shell sends to the pages.\n"
           "export const SHELL_EVENTS = /* @__PURE__ */ Object.freeze({\n";
    for (auto event : shell_config::shell_events())
        out += fmt::format("  {}: '{}',\n", key_of(event), event);
    out += "});\n";
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto bad = check_keys(); !bad.empty()) {
        fmt::print(stderr, "qv_gen_shell_operations_js: \"{}\" gives no plain identifier of its own\n", bad);
        return 1;
    }
    return write_generated_file(argc, argv,
                                {"qv_gen_shell_operations_js", "shell_operations.js", "the shell's operation table",
                                 "qv_update_shell_operations_js"},
                                render());
}
