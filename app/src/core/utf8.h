#pragma once
// UTF-8: the one decoder, validation and lossy repair (each maximal invalid subsequence becomes
// one U+FFFD). Counting, cutting and trimming by character are in core/text.h, on this decoder.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::utf8 {

// What the bytes at one position say.
struct Sequence {
    // The value the lead and continuation bits give, also for a form that is not well-formed
    // (overlong, a surrogate, past U+10FFFF); 0 when `span` is 0.
    char32_t bits = 0;
    // Bytes that lead and continuation bits span; 0 when the lead byte is not one or a
    // continuation byte is missing.
    size_t span = 0;
    // `span` when the sequence is well-formed, else 0.
    size_t length = 0;
    // When not well-formed: bytes of the maximal invalid prefix (at least 1).
    size_t bad = 0;
};
// The sequence at s[i]; i < s.size().
Sequence decode(std::string_view s, size_t i);

// True for a continuation byte (10xxxxxx).
inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_valid(std::string_view bytes);
std::string lossy(std::string_view bytes);

} // namespace qv::utf8
