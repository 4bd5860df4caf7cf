#pragma once
// Strict decimal numbers from command lines: an optional sign, then digits 0-9 only.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace qv::text {

// A leading '+' is taken, a '-' only when allow_minus; anything else, or a value out of
// range, is no number.
template<typename T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || (allow_minus && digits.front() == '-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // from_chars takes the minus itself but never a plus.
    std::string owned = negative ? "-" + std::string(digits) : std::string(digits);
    T value {};
    auto [end, ec] = std::from_chars(owned.data(), owned.data() + owned.size(), value);
    if (ec != std::errc() || end != owned.data() + owned.size())
        return std::nullopt;
    return value;
}

} // namespace qv::text
