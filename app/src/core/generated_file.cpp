/*
 * Compares a generated text with the file on disk or rewrites that file, and reports the outcome
 * as an exit code: 0 for a match or a finished write, 1 for a difference or failed write, 2 for
 * wrong usage.
 */
#include "core/generated_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace qv {

int write_generated_file(int argc, char** argv, const GeneratedFile& file, const std::string& text)
{
    const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
    if (argc != 2 && !check) {
        fmt::print(stderr, "usage: {} [--check] <{}>\n", file.program, file.name);
        return 2;
    }
    const std::string path = argv[argc - 1];
    if (check) {
        // A file that can't be read counts as different.
        auto current = fs::read_file(path);
        if (current && *current == text)
            return 0;
        fmt::print(stderr, "{} does not match {}; run: cmake --build build --target {}\n", path, file.table, file.update_target);
        return 1;
    }
    if (auto written = fs::write_file_atomic(path, text); !written) {
        fmt::print(stderr, "{}: {}: {}\n", file.program, path, written.error().message);
        return 1;
    }
    return 0;
}

bool plain_identifier(std::string_view name)
{
    // The cast matters: a negative char passed to isalnum is undefined. "_a1" passes; "", "1a" and
    // "a-b" don't.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    return !name.empty() && !std::isdigit(static_cast<unsigned char>(name.front())) && std::ranges::all_of(name, word);
}

} // namespace qv
