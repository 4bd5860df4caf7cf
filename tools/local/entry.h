#pragma once
// The program's entry, apart from main() so tests can run it on strings.

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tools::local {

#ifdef _WIN32
inline constexpr const char* BUILD_STAMP = "2026-11-23-1630 UTC";
#else
inline constexpr const char* BUILD_STAMP = "2026-11-23-1600 UTC";
#endif

// The start line: the program's version and its build stamp.
std::string banner();

struct EntryIo {
    std::function<qv::Result<std::string>()> read_stdin;
    std::function<void(std::string_view)> write_stdout;
    std::function<void(std::string_view)> write_stderr;
};

// args without the program name; returns the exit status.
int run_entry(const std::vector<std::string>& args, const EntryIo& io);

} // namespace tools::local
