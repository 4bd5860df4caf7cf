#include "core/utf8.h"

#include <cstdint>

namespace qv::utf8 {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence at s[i], or 0 with `bad` = number of bytes forming the
// maximal invalid prefix (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad)
{
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80)
        return 1;
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90; // overlong
        if (c == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        uint8_t cc = b(i + k);
        uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) {
            bad = k;
            return 0;
        }
    }
    return len;
}

} // namespace

bool is_valid(std::string_view s)
{
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        size_t n = sequence_at(s, i, bad);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0, bad = 0;
    while (i < s.size()) {
        size_t n = sequence_at(s, i, bad);
        if (n == 0) {
            out += REPLACEMENT;
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace qv::utf8
