#pragma once
// Text helpers shared by every subsystem: Unicode white space, UTF-8 decoding and cutting,
// case conversion, and the errno description used in messages.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::text {

// The Unicode White_Space property (ASCII white space included).
bool is_white_space(char32_t c);

// Length of the well-formed UTF-8 sequence at s[i] with its scalar in `cp`; 0 when none
// starts there (overlong forms, surrogates and values past U+10FFFF included). The decoder is
// core/utf8.h's.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp);

// The following three decode leniently: a malformed sequence counts as one replacement
// character, except that a malformed form which still decodes to white space (an overlong
// space, say) counts as that white space.
// True when any character is Unicode white space.
bool contains_white_space(std::string_view utf8);
// Removes Unicode white space at both ends.
std::string_view trim_white_space(std::string_view utf8);
// Only white space, or empty.
bool is_blank(std::string_view utf8);

// Removes Unicode white space at both ends; only well-formed sequences count as white space.
std::string_view trim_white_space_strict(std::string_view utf8);

// ASCII white space as the C library's isspace sees it in the C locale.
inline constexpr std::string_view ASCII_SPACE = " \t\n\v\f\r";
// The white space of JSON and of HTTP header lines: no \v or \f.
inline constexpr std::string_view JSON_SPACE = " \t\r\n";
// Removes the bytes of `space` at both ends.
std::string_view trim_ascii(std::string_view s, std::string_view space = ASCII_SPACE);
// True when every byte is one of `space`; the empty text too.
bool is_ascii_blank(std::string_view s, std::string_view space = ASCII_SPACE);

// Number of Unicode scalar values (an invalid byte counts as one).
size_t scalar_count(std::string_view utf8);

// At most `max` bytes, without splitting a character.
std::string_view cut_utf8(std::string_view s, size_t max);
// The last `max` bytes at most, without starting inside a character.
std::string_view tail_utf8(std::string_view s, size_t max);
// Where the character that ends at `end` (0 < end <= s.size()) starts: `end - 1` moved back over
// at most three continuation bytes, never before 0. On text that is not UTF-8 the byte there may
// be a continuation byte still.
size_t char_start(std::string_view s, size_t end);
// The first `max` characters (Unicode scalar values; an invalid byte counts as one).
std::string_view first_chars(std::string_view s, size_t max);

// Full Unicode upper-casing (one character may become several); ASCII-only for text that is
// not valid UTF-8.
std::string to_upper(std::string_view utf8);
// Full Unicode lower-casing, the same way.
std::string to_lower(std::string_view utf8);
// ASCII-only case conversion; every other byte is kept.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// "strerror (os error N)": how an errno value is described in messages.
std::string os_error(int err);

} // namespace qv::text
