/*
 * Checks the UTC time helpers that turn ISO text into Unix seconds and back, and the scheduling
 * window built on them. A broad sweep compares the calendar arithmetic with std::chrono, then
 * tables pin down which odd spellings are accepted and which give nullopt. The edges of int64_t
 * get their own cases: parsing and day counts must give nullopt there, while window bounds must
 * stick at the limit.
 */
#include "agent_client/times.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qv::agent_client {
namespace {

using namespace std::chrono;

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

// Every month of every year from -999 to 9999 (first, 28th and last day), against the standard
// library's civil calendar: the day count, the written text and the parse back.
TEST(AgentTimes, CivilCalendarMatchesTheStandardLibrary)
{
    // The range starts at -999 because its sign and three digits still fill the four-character
    // year that the expected text is built with.
    for (int y = -999; y <= 9999; ++y) {
        for (unsigned m = 1; m <= 12; ++m) {
            auto last = year_month_day_last(year(y), month_day_last(month(m))).day();
            for (unsigned d : { 1u, 28u, unsigned(last) }) {
                year_month_day ymd { year(y), month(m), day(d) };
                // Days since 1970-01-01, negative for earlier dates.
                int64_t days = sys_days(ymd).time_since_epoch().count();
                ASSERT_EQ(days_from_civil(y, m, d), days) << y << "-" << m << "-" << d;
                auto c = civil_from_days(days);
                ASSERT_EQ(c.year, y);
                ASSERT_EQ(c.month, m);
                ASSERT_EQ(c.day, d);
                // 3723 is 3600 + 2 * 60 + 3. Before 1970 this needs rounding towards the earlier
                // day: day -1 gives -86400 + 3723 = -82677, which must read 1969-12-31T01:02:03Z
                // and not fall on 1 January.
                int64_t t = days * 86400 + 3723; // 01:02:03
                auto text = format_utc(t);
                ASSERT_EQ(text, fmt::format("{:04}-{:02}-{:02}T01:02:03Z", y, m, d));
                ASSERT_EQ(parse_iso_to_unix(text), t) << text;
            }
        }
    }
}

TEST(AgentTimes, ParseTable)
{
    struct Case {
        const char* text;
        std::optional<int64_t> want;
    };
    // 1798099200 is 08:00 UTC on 2026-12-24 and 1798070400 the midnight before it. A missing zone
    // means UTC, a fraction is dropped unread, and an offset is subtracted, so +05:30 takes 19800
    // off. Days are checked only against 1 to 31, hence 31 February runs on to 3 March; hours and
    // minutes have no upper bound, so 25:99 lands at 02:39 the next day. In the last row the hours
    // alone fit, as 2562047788015215 * 3600 = 9223372036854774000, but adding the date's seconds
    // would pass the int64_t maximum.
    const Case cases[] = {
        { "2026-12-24T10:00:00+02:00", 1798099200 },
        { "2026-12-24T08:00:00Z", 1798099200 },
        { "2026-12-24 08:00:00", 1798099200 },
        { "2026-12-24T08:00", 1798099200 },
        { "2026-12-24T08", 1798099200 },
        { "  2026-12-24T08:00:00Z\n", 1798099200 },
        { "2026-12-24", 1798070400 },
        { "2026-12-24T08:00:00.999Z", 1798099200 },
        { "2026-12-24T08:00:00.abcZ", 1798099200 },
        { "2026-12-24T08:00:00+00:00+00:00", 1798099200 },
        { "2026-12-24T08:00:00+0530", 1798099200 - 19800 },
        { "2026-12-24T08:00:00+05:30:00", 1798099200 - 19800 },
        { "2026-12-24T08:00:00+05", 1798099200 - 18000 },
        { "2026-12-24T08:00:00-08:00", 1798099200 + 28800 },
        { "2026-12-24T", 1798070400 },
        { "2026-02-31", days_from_civil(2026, 3, 3).value() * 86400 },
        { "2026-12-24T25:99:00Z", 1798070400 + 25 * 3600 + 99 * 60 },
        { "2026-12-24Z", std::nullopt },
        { "2026-13-01", std::nullopt },
        { "2026-00-10", std::nullopt },
        { "2026-12-32T00:00:00Z", std::nullopt },
        { "2026-00-24T08:00:00Z", std::nullopt },
        { "2026-12-00T08:00:00Z", std::nullopt },
        { "2026-12-24 08:00:00Z", 1798099200 },
        { "2026-12-24T08:00:0xZ", std::nullopt },
        { "0000-03-01T00:00:59Z", days_from_civil(0, 3, 1).value() * 86400 + 59 },
        { "26-12-24", std::nullopt },
        { "", std::nullopt },
        { "2026-12-24T08:00:00+2", std::nullopt },
        { "2026-12-24T08:00:00+053", std::nullopt },
        { "2026-12-24\xc3\xa9" "08:00", std::nullopt },
        // Overflow: an hour, minute, second or offset beyond 64 bits, or a sum that would be.
        { "2026-12-24T99999999999999999999", std::nullopt },
        { "2026-12-24T9223372036854775807", std::nullopt },
        { "2026-12-24T00:9223372036854775807", std::nullopt },
        { "2026-12-24T00:00:9223372036854775807", std::nullopt },
        { "2026-12-24T-9223372036854775808", std::nullopt },
        { "2026-12-24T00:00:00+9223372036854775807:00", std::nullopt },
        { "2026-12-24T00:00:00-00:9223372036854775807", std::nullopt },
        { "2026-12-24T2562047788015215:00", std::nullopt },
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(parse_iso_to_unix(c.text), c.want) << c.text;
}

TEST(AgentTimes, WindowBoundsAndSaturation)
{
    using Window = std::pair<std::string, std::string>;
    // The arguments are now, minutes ahead and minutes back. Now is 03:05, so 5 back and 10 ahead
    // give 03:00 to 03:15.
    EXPECT_EQ(window_bounds(1798081500, 10, 5), Window("2026-12-24T03:00:00Z", "2026-12-24T03:15:00Z"));
    EXPECT_EQ(window_bounds(1798081500, 10, 0).first, "2026-12-24T03:05:00Z");
    // One second before the epoch must borrow from the previous day instead of truncating towards
    // zero.
    EXPECT_EQ(format_utc(-1), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc(951782400), "2000-02-29T00:00:00Z");
    // The same leap day as above: 951782400 / 86400 = 11016.
    EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
    // Extreme inputs saturate instead of wrapping.
    auto [s1, e1] = window_bounds(I64_MAX, I64_MAX, I64_MIN);
    // Subtracting the most negative look-back moves the start up past the maximum, so both ends
    // stick at the same limit. The next pair does the same at the minimum.
    EXPECT_EQ(s1, format_utc(I64_MAX));
    EXPECT_EQ(e1, format_utc(I64_MAX));
    auto [s2, e2] = window_bounds(I64_MIN, I64_MIN, I64_MAX);
    EXPECT_EQ(s2, format_utc(I64_MIN));
    EXPECT_EQ(e2, format_utc(I64_MIN));
    EXPECT_EQ(days_from_civil(I64_MAX, 12, 31), std::nullopt);
    EXPECT_EQ(days_from_civil(I64_MIN, 1, 1), std::nullopt);
    // The day is unsigned, so a value that does not fit int64_t can be passed and must be refused,
    // not wrapped to a negative day.
    EXPECT_EQ(days_from_civil(2000, 1, uint64_t(I64_MAX) + 1), std::nullopt);
}

TEST(AgentTimes, OffsetsAndSplit)
{
    EXPECT_EQ(parse_offset("+05:30"), 19800);
    EXPECT_EQ(parse_offset("+0530"), 19800);
    EXPECT_EQ(parse_offset("-08:00"), -28800);
    // A sign needs hour digits directly after it, and exactly one sign must lead: a bare sign, an
    // empty hour, a second sign and no sign at all are refused.
    EXPECT_EQ(parse_offset("+"), std::nullopt);
    EXPECT_EQ(parse_offset("+:30"), std::nullopt);
    EXPECT_EQ(parse_offset("+-:30"), std::nullopt);
    EXPECT_EQ(parse_offset("05:30"), std::nullopt);
    // A sign in the first position belongs to the body, as there would be no time left in front of
    // the offset.
    auto [body, off] = split_offset("-08:00:00");
    EXPECT_EQ(body, "-08:00:00");
    EXPECT_EQ(off, std::nullopt);
    // Z is handed on as "+00:00", so the offset parser needs no case of its own for it.
    auto [body2, off2] = split_offset("08:00Z");
    EXPECT_EQ(body2, "08:00");
    EXPECT_EQ(off2, "+00:00");
}

} // namespace
} // namespace qv::agent_client
