#pragma once
// Standard base64 (RFC 4648 alphabet with padding). Decoding is strict: padding required,
// no whitespace, non-canonical trailing bits refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::base64 {

std::string encode(std::string_view data);
std::string encode(const std::vector<uint8_t>& data);
Result<std::vector<uint8_t>> decode(std::string_view text);
Result<std::string> decode_to_string(std::string_view text);

// URL-safe alphabet ('-' and '_' for '+' and '/'), written without padding.
std::string encode_url(std::string_view data);
// URL-safe and lenient, as token claims are read: padding optional and everything from the
// first '=' on ignored; bits left over that do not fill a byte are dropped. Any character
// outside the URL-safe alphabet fails.
Result<std::vector<uint8_t>> decode_url_lenient(std::string_view text);

} // namespace qv::base64
