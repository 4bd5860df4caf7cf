#pragma once
// The runner's command line: options, usage text and the messages of a bad argument.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qv::agent::runner {

// The credential-store service the runner reads its token from (user "jwt").
inline constexpr std::string_view CREDENTIAL_SERVICE = "com.brenmoor.quorvane";
inline constexpr std::string_view CREDENTIAL_USER = "jwt";

inline constexpr uint64_t MIN_TICK_SECONDS = 5;

struct RunnerOptions {
    bool once = false;
    uint64_t tick_seconds = 60;
    int64_t lookahead_minutes = 10;
    int64_t backfill_minutes = 5;
    bool verbose = false;
};

struct ShowHelp { };
struct BadArgument {
    std::string message;
};
using ParsedCommandLine = std::variant<RunnerOptions, ShowHelp, BadArgument>;

// `args` without the program name.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

// The usage text, every line ended by a line feed.
std::string usage_text();

// tick_seconds × 1000, saturating at the largest value.
uint64_t tick_interval_ms(uint64_t tick_seconds);

} // namespace qv::agent::runner
