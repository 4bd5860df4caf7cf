/*
 * Turns the arguments into one of three results: options, a help request or a bad argument.
 * Parsing runs left to right and stops at the first help flag or error, so what follows is not
 * looked at; a repeated option keeps its last value. The usage text and the conversion from
 * seconds to milliseconds live here too.
 */
#include "runner/runner_options.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/decimal.h"

namespace qv::agent::runner {

ParsedCommandLine parse_command_line(std::span<const std::string> args)
{
    RunnerOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--once") {
            options.once = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            return ShowHelp {};
        } else if (arg == "--tick-seconds" || arg == "--lookahead-minutes" || arg == "--backfill-minutes") {
            if (i + 1 >= args.size())
                return BadArgument { fmt::format("{} needs a value", arg) };
            // Taken whatever it looks like, and skipped by the loop: in "--tick-seconds --once"
            // the second word is read as the number, not as a flag.
            const std::string& value = args[++i];
            auto bad = BadArgument { fmt::format("{}: bad number '{}'", arg, value) };
            if (arg == "--tick-seconds") {
                auto n = text::parse_decimal<uint64_t>(value, false);
                if (!n)
                    return bad;
                // 0, 3 and 5 all become 5; 6 is the first value kept as given.
                options.tick_seconds = *n < 6 ? MIN_TICK_SECONDS : *n;
            } else {
                // These two are stored as parsed, with no minimum applied.
                auto n = text::parse_decimal<int64_t>(value, true);
                if (!n)
                    return bad;
                (arg == "--lookahead-minutes" ? options.lookahead_minutes : options.backfill_minutes) = *n;
            }
        } else {
            return BadArgument { fmt::format("unknown argument '{}'", arg) };
        }
    }
    return options;
}

std::string usage_text()
{
    return fmt::format(
        "qv-agent-runner \u2014 always-on scheduled-agent runner\n"
        "\n"
        "Usage: qv-agent-runner [options]\n"
        "\n"
        "Options:\n"
        "  --once                 Run one tick and exit\n"
        "  --tick-seconds N       Poll interval (default 60, min 5)\n"
        "  --lookahead-minutes N  How far ahead to look (default 10)\n"
        "  --backfill-minutes N   How far back on the first tick (default 5)\n"
        "  --verbose, -v          Print each tick's outcome\n"
        "  --help, -h             Show this help\n"
        "\n"
        "The JWT comes from QV_AGENT_RUNNER_JWT or the OS keychain\n"
        "(service {}, key {}). It is never written\n"
        "to disk and never appears in process arguments.\n",
        CREDENTIAL_SERVICE, CREDENTIAL_USER);
}

uint64_t tick_interval_ms(uint64_t tick_seconds)
{
    uint64_t ms = 0;
    // The builtin returns true when the product does not fit: 60 gives 60000, while
    // 18446744073709552 gives the maximum instead of a small wrapped interval.
    if (__builtin_mul_overflow(tick_seconds, uint64_t { 1000 }, &ms))
        return std::numeric_limits<uint64_t>::max();
    return ms;
}

} // namespace qv::agent::runner
