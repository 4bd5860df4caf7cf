#pragma once
// The scheduler's date arithmetic and ISO-8601 reader: integer arithmetic on the proleptic
// Gregorian calendar, no date library. Every step is checked: a value that would overflow
// 64 bits gives no value (the parsers) or saturates (window_bounds, format_utc).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv {
class Clock;
}

namespace qv::agent_client {

// Days since 1970-01-01 of a civil date (the day is not checked against the month); no value
// when the arithmetic overflows.
std::optional<int64_t> days_from_civil(int64_t year, int64_t month, uint64_t day);

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;
    unsigned day = 1;
};
CivilDate civil_from_days(int64_t days);

// "YYYY-MM-DDTHH:MM:SSZ" (year zero-padded to at least four digits, a "-" before a negative one).
std::string format_utc(int64_t unix_seconds);

// The query window of a tick: now - 60*backfill and now + 60*lookahead minutes, saturating.
std::pair<std::string, std::string> window_bounds(int64_t now, int64_t lookahead_minutes, int64_t backfill_minutes);

// An optional sign then decimal digits only, fitting a signed 64-bit integer.
std::optional<int64_t> parse_signed(std::string_view text);

// Splits "HH:MM:SS+hh:mm" into the body and the offset text ("Z" gives "+00:00").
std::pair<std::string_view, std::optional<std::string>> split_offset(std::string_view text);
// "+05:30", "+0530", "+05" and "-08:00" in seconds east of UTC.
std::optional<int64_t> parse_offset(std::string_view text);
// The strict reader under parse_iso_to_unix.
std::optional<int64_t> chrono_like_parse(std::string_view text);
// A calendar start time in Unix seconds (trims, reads "Z", retries with "+00:00").
std::optional<int64_t> parse_iso_to_unix(std::string_view text);

// Whole seconds of `clock` since 1970 (0 for an earlier clock).
int64_t unix_now(Clock& clock);
// format_utc of the time of `clock`, 1970-01-01T00:00:00Z for a clock before 1970.
std::string chrono_like_now(Clock& clock);

} // namespace qv::agent_client
