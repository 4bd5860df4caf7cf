/*
 * Decodes one sequence at a time and builds validation and repair on that. decode() reads each
 * sequence twice: first by its bit pattern alone, which fills `bits` and `span`, then by the rules
 * for well-formed text, which fill either `length` or `bad`. is_valid() and lossy() use only the
 * second answer and move on by it.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace qv::utf8 {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

} // namespace

Sequence decode(std::string_view s, size_t i)
{
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    Sequence seq;
    uint8_t c = b(i);
    if (c < 0x80) {
        seq.bits = c;
        seq.span = seq.length = 1;
        return seq;
    }
    // The bit form: how many bytes the lead announces and what they hold.
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length check comes first so that no byte past the end is read. The bytes C0 A0 give bits
    // 0x20 and span 2 here, though the second reading refuses them with bad 1.
    if (need > 0 && i + need <= s.size()) {
        char32_t cp = need == 2 ? (c & 0x1F) : need == 3 ? (c & 0x0F) : (c & 0x07);
        size_t k = 1;
        for (; k < need && is_continuation(s[i + k]); ++k)
            cp = (cp << 6) | (b(i + k) & 0x3F);
        if (k == need) {
            seq.bits = cp;
            seq.span = need;
        }
    }
    // Well-formed: the allowed range of the second byte rules out overlong forms, surrogates
    // and values past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    size_t len = 0;
    // C0 and C1 are missing because they could only spell values below 0x80, which one byte holds.
    // Below, E0 needs A0 or more to reach U+0800, ED stops at 9F before U+D800, F0 needs 90 to
    // reach U+10000, and F4 stops at 8F for U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        seq.bad = 1;
        return seq;
    }
    for (size_t k = 1; k < len; ++k) {
        uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (i + k >= s.size() || b(i + k) < l || b(i + k) > h) {
            // The k bytes before the failing one were acceptable, so E2 82 41 gives bad 2, and
            // lossy() writes one U+FFFD and then "A".
            seq.bad = k;
            return seq;
        }
    }
    seq.length = len;
    return seq;
}

bool is_valid(std::string_view s)
{
    // Most text is ASCII: eight bytes at a time until one has its high bit set.
    constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
    for (size_t i = 0; i < s.size();) {
        if (s.size() - i >= 8) {
            uint64_t word;
            // memcpy reads the word at any alignment, and the mask is the same in every byte, so
            // byte order does not matter.
            std::memcpy(&word, s.data() + i, 8);
            if ((word & HIGH_BITS) == 0) {
                i += 8;
                continue;
            }
        }
        auto seq = decode(s, i);
        if (seq.length == 0)
            return false;
        i += seq.length;
    }
    return true;
}

std::string lossy(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto seq = decode(s, i);
        if (seq.length == 0) {
            out += REPLACEMENT;
            i += seq.bad;
        } else {
            out.append(s.substr(i, seq.length));
            i += seq.length;
        }
    }
    return out;
}

} // namespace qv::utf8
