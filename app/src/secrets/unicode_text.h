#pragma once
// Unicode helpers for secrets and account texts: White_Space trimming, counting scalar
// values, full upper-casing.

#include <string>
#include <string_view>

namespace qv::text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// True when any character of valid UTF-8 text is Unicode white space.
bool contains_white_space(std::string_view utf8);
// Removes Unicode white space at both ends (invalid UTF-8 is left as it is).
std::string_view trim_white_space(std::string_view utf8);
bool is_blank(std::string_view utf8);
// Number of Unicode scalar values (an invalid byte counts as one).
size_t scalar_count(std::string_view utf8);
// Full Unicode upper-casing (one character may become several).
std::string to_upper(std::string_view utf8);
// ASCII-only case conversion.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

} // namespace qv::text
