#include "agent_client/times.h"

#include <limits>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"

namespace qv::agent_client {
namespace {

constexpr int64_t I64_MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t I64_MIN = std::numeric_limits<int64_t>::min();

std::optional<int64_t> mul(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

std::optional<int64_t> add(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

std::optional<int64_t> sub(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

int64_t sat_mul(int64_t a, int64_t b)
{
    if (auto r = mul(a, b))
        return *r;
    return (a < 0) != (b < 0) ? I64_MIN : I64_MAX;
}

int64_t sat_add(int64_t a, int64_t b)
{
    if (auto r = add(a, b))
        return *r;
    return b < 0 ? I64_MIN : I64_MAX;
}

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

std::optional<int64_t> days_from_civil(int64_t year, int64_t month, uint64_t day)
{
    if (day > uint64_t(I64_MAX))
        return std::nullopt;
    int64_t y = year;
    if (month <= 2) {
        auto yy = sub(year, 1);
        if (!yy)
            return std::nullopt;
        y = *yy;
    }
    int64_t era = floor_div(y, 400);
    int64_t yoe = y - era * 400; // 0..399, cannot overflow
    int64_t m = ((month + 9) % 12 + 12) % 12;
    int64_t doy_part = (153 * m + 2) / 5;
    auto era_days = mul(era, 146097);
    if (!era_days)
        return std::nullopt;
    int64_t within = doy_part + yoe / 4 + 365 * yoe - yoe / 100 - 719469;
    auto r = add(*era_days, within);
    if (!r)
        return std::nullopt;
    return add(*r, int64_t(day));
}

CivilDate civil_from_days(int64_t days)
{
    // Shift by 719468 days saturating; days that far from 1970 give no meaningful text anyway.
    int64_t z = sat_add(days, 719468);
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t mo = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = sat_add(sat_mul(era, 400), yoe);
    if (mo <= 2)
        y = sat_add(y, 1);
    return CivilDate { y, static_cast<unsigned>(mo), static_cast<unsigned>(d) };
}

std::string format_utc(int64_t t)
{
    int64_t days = t / 86400;
    int64_t sod = t % 86400;
    if (sod < 0) {
        sod += 86400;
        --days;
    }
    auto c = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, sod / 3600, (sod % 3600) / 60, sod % 60);
}

std::pair<std::string, std::string> window_bounds(int64_t now, int64_t lookahead_minutes, int64_t backfill_minutes)
{
    int64_t back = sat_mul(60, backfill_minutes);
    int64_t start = 0;
    if (auto r = sub(now, back))
        start = *r;
    else
        start = back > 0 ? I64_MIN : I64_MAX;
    int64_t end = sat_add(now, sat_mul(60, lookahead_minutes));
    return { format_utc(start), format_utc(end) };
}

std::optional<int64_t> parse_signed(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto m = mul(v, 10);
        if (!m)
            return std::nullopt;
        auto next = negative ? sub(*m, c - '0') : add(*m, c - '0');
        if (!next)
            return std::nullopt;
        v = *next;
    }
    return v;
}

std::pair<std::string_view, std::optional<std::string>> split_offset(std::string_view s)
{
    if (s.ends_with('Z'))
        return { s.substr(0, s.size() - 1), std::string("+00:00") };
    if (s.size() > 1) {
        auto at = s.find_first_of("+-", 1);
        if (at != std::string_view::npos)
            return { s.substr(0, at), std::string(s.substr(at)) };
    }
    return { s, std::nullopt };
}

std::optional<int64_t> parse_offset(std::string_view s)
{
    if (s.size() < 2 || (s[0] != '+' && s[0] != '-'))
        return std::nullopt;
    int64_t sign = s[0] == '-' ? -1 : 1;
    auto rest = s.substr(1);
    std::optional<int64_t> hours;
    std::optional<int64_t> minutes;
    if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        auto h = rest.substr(0, colon);
        auto after = rest.substr(colon + 1);
        auto m = after.substr(0, after.find(':'));
        hours = parse_signed(h);
        minutes = parse_signed(m);
    } else if (s.size() == 3) {
        hours = parse_signed(rest);
        minutes = 0;
    } else if (s.size() == 5) {
        hours = parse_signed(rest.substr(0, 2));
        minutes = parse_signed(rest.substr(2));
    } else {
        return std::nullopt;
    }
    if (!hours || !minutes)
        return std::nullopt;
    auto h = mul(*hours, 3600);
    auto m = mul(*minutes, 60);
    if (!h || !m)
        return std::nullopt;
    auto total = add(*h, *m);
    if (!total)
        return std::nullopt;
    return mul(sign, *total);
}

std::optional<int64_t> chrono_like_parse(std::string_view text)
{
    auto s = text::trim_white_space(text);
    if (s.size() < 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    auto year = parse_signed(s.substr(0, 4));
    auto month = parse_signed(s.substr(5, 2));
    auto day = parse_signed(s.substr(8, 2));
    if (!year || !month || !day)
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    auto days = days_from_civil(*year, *month, uint64_t(*day));
    if (!days)
        return std::nullopt;
    auto midnight = mul(*days, 86400);
    if (!midnight)
        return std::nullopt;
    if (s.size() == 10)
        return midnight;
    if (s[10] != 'T' && s[10] != ' ')
        return std::nullopt;
    auto [body, offset_text] = split_offset(s.substr(11));
    int64_t pieces[3] = { 0, 0, 0 };
    size_t index = 0;
    std::string_view rest = body;
    bool more = true;
    while (more && index < 3) {
        auto colon = rest.find(':');
        auto piece = rest.substr(0, colon);
        more = colon != std::string_view::npos;
        rest = more ? rest.substr(colon + 1) : std::string_view();
        if (index == 2)
            piece = piece.substr(0, piece.find('.'));
        auto v = parse_signed(piece);
        if (!v)
            return std::nullopt;
        pieces[index++] = *v;
    }
    int64_t offset = 0;
    if (offset_text) {
        auto o = parse_offset(*offset_text);
        if (!o)
            return std::nullopt;
        offset = *o;
    }
    auto h = mul(pieces[0], 3600);
    auto m = mul(pieces[1], 60);
    if (!h || !m)
        return std::nullopt;
    auto v = add(*midnight, *h);
    if (!v)
        return std::nullopt;
    v = add(*v, *m);
    if (!v)
        return std::nullopt;
    v = add(*v, pieces[2]);
    if (!v)
        return std::nullopt;
    return sub(*v, offset);
}

namespace {

// "YYYY-MM-DDTHH:MM:SSZ", the form the calendar sends, read without copies; no value for any
// other text, which the general reader then takes.
std::optional<int64_t> parse_plain_utc(std::string_view s)
{
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != 'Z')
        return std::nullopt;
    int64_t digits[14];
    size_t n = 0;
    for (size_t i : { 0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18 }) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        digits[n++] = s[i] - '0';
    }
    auto two = [&](size_t at) { return digits[at] * 10 + digits[at + 1]; };
    int64_t year = two(0) * 100 + two(2);
    int64_t month = two(4);
    int64_t day = two(6);
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // Four digits keep every step far inside 64 bits.
    return *days_from_civil(year, month, uint64_t(day)) * 86400 + two(8) * 3600 + two(10) * 60 + two(12);
}

} // namespace

std::optional<int64_t> parse_iso_to_unix(std::string_view text)
{
    if (auto v = parse_plain_utc(text))
        return v;
    auto trimmed = text::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    std::string s(trimmed);
    if (s.ends_with('Z')) {
        s.pop_back();
        s += "+00:00";
    }
    if (auto v = chrono_like_parse(s))
        return v;
    while (s.ends_with("+00:00"))
        s.resize(s.size() - 6);
    s += "+00:00";
    return chrono_like_parse(s);
}

int64_t unix_now(Clock& clock) { return static_cast<int64_t>(clock.epoch_ms() / 1000); }

std::string chrono_like_now(Clock& clock) { return format_utc(unix_now(clock)); }

} // namespace qv::agent_client
