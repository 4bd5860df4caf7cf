#pragma once
// Small UTF-8 helpers shared by the path policy and the tools.

#include <cstdint>
#include <string>
#include <string_view>

namespace tools::exec {

// Length of the UTF-8 sequence at s[i] with its code point in `cp`; 0 when not valid there.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp);
// Unicode White_Space (ASCII white space included).
bool is_unicode_space(uint32_t cp);
// Removes Unicode white space at both ends (invalid bytes are never white space).
std::string_view trim_unicode(std::string_view s);
// Cuts at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view s, size_t max);
// "strerror (os error N)", the description tools put into their messages.
std::string os_error(int err);

} // namespace tools::exec
