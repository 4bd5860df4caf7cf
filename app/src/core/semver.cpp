/*
 * Parses version text into three numbers plus pre-release and build identifiers, and orders the
 * results. Parsing cuts the text at the first '+', then the rest at the first '-', and gives
 * nullopt if one piece is malformed. Both comparisons return -1, 0 or 1 and share the identifier
 * rules; the full one adds build metadata as a tie-break to precedence.
 */
#include "core/semver.h"

#include <charconv>

namespace qv::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_numeric(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!is_digit(c))
            return false;
    return true;
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes but "01" does not. A number too big for uint64_t, such as 18446744073709551616, is
// refused by from_chars rather than wrapped.
std::optional<uint64_t> core_number(std::string_view s)
{
    if (!is_numeric(s) || (s.size() > 1 && s[0] == '0'))
        return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches an empty list ("1.0.0-"), a doubled dot and a dot at either end.
        if (part.empty())
            return std::nullopt;
        for (char c : part)
            if (!is_identifier_char(c))
                return std::nullopt;
        // In a pre-release "01" is refused while "01a" passes, as it is not a number. Build
        // metadata may hold "007".
        if (pre && is_numeric(part) && part.size() > 1 && part[0] == '0')
            return std::nullopt;
        out.emplace_back(part);
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

int compare_numeric(std::string_view a, std::string_view b)
{
    // Leading zeros are stripped first so that build metadata ("007") compares as a number too.
    auto strip = [](std::string_view s) {
        while (s.size() > 1 && s[0] == '0')
            s.remove_prefix(1);
        return s;
    };
    a = strip(a);
    b = strip(b);
    // Compared as text, so numbers of any length work without overflow: without leading zeros the
    // longer one is larger ("9" < "10"), and equal lengths compare digit by digit.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// The first difference decides. A number ranks below a word, so "1" < "alpha", and when one list
// begins the other the shorter ranks lower, so "alpha" < "alpha.1".
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_numeric(a[i]), bn = is_numeric(b[i]);
        int c = 0;
        if (an && bn)
            c = compare_numeric(a[i], b[i]);
        else if (an != bn)
            c = an ? -1 : 1;
        else
            c = a[i] < b[i] ? -1 : (a[i] == b[i] ? 0 : 1);
        if (c != 0)
            return c;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int three_way(uint64_t a, uint64_t b) { return a < b ? -1 : (a == b ? 0 : 1); }

} // namespace

std::optional<Version> parse(std::string_view text)
{
    Version v;
    // The '+' is cut off first because build metadata may contain '-': "1.0.0+a-b" has no
    // pre-release.
    auto plus = text.find('+');
    std::string_view rest = text.substr(0, plus);
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        v.build = std::move(*build);
    }
    auto dash = rest.find('-');
    std::string_view core = rest.substr(0, dash);
    if (dash != std::string_view::npos) {
        auto pre = identifiers(rest.substr(dash + 1), true);
        if (!pre)
            return std::nullopt;
        v.pre = std::move(*pre);
    }
    auto d1 = core.find('.');
    if (d1 == std::string_view::npos)
        return std::nullopt;
    auto d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
        return std::nullopt;
    auto major = core_number(core.substr(0, d1));
    auto minor = core_number(core.substr(d1 + 1, d2 - d1 - 1));
    auto patch = core_number(core.substr(d2 + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_precedence(const Version& a, const Version& b)
{
    if (int c = three_way(a.major, b.major))
        return c;
    if (int c = three_way(a.minor, b.minor))
        return c;
    if (int c = three_way(a.patch, b.patch))
        return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? 1 : -1;
    return compare_identifiers(a.pre, b.pre);
}

// Build metadata counts only between versions of equal precedence. A version without it ranks
// lower, the reverse of the pre-release rule: "1.0.0" < "1.0.0+1". Builds "7" and "007" still
// compare as equal.
int compare(const Version& a, const Version& b)
{
    if (int c = compare_precedence(a, b))
        return c;
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? -1 : 1;
    return compare_identifiers(a.build, b.build);
}

} // namespace qv::semver
