/*
 * Measures, trims, cuts and case-converts UTF-8 text on top of utf8::decode. Sequences are read in
 * two ways: decode_lenient goes by `span`, so overlong forms and surrogates still count as one
 * character, while decode_utf8 goes by `length`, which is 0 for anything not well-formed. The
 * functions that return a view hand back a part of the caller's text, so that text must outlive
 * the result.
 */
#include "core/text.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core/utf8.h"

namespace qv::text {
namespace {

// Decodes one scalar at `i` without checking for overlong forms or surrogates; a sequence
// with a bad lead or continuation byte gives U+FFFD and a length of 1.
char32_t decode_lenient(std::string_view s, size_t i, size_t& len)
{
    auto seq = utf8::decode(s, i);
    // A length of 0 would keep the callers' loops on the same byte forever, so a sequence without
    // a span counts as one byte.
    len = seq.span ? seq.span : 1;
    return seq.span ? seq.bits : 0xFFFD;
}

} // namespace

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

size_t decode_utf8(std::string_view s, size_t i, char32_t& cp)
{
    auto seq = utf8::decode(s, i);
    cp = seq.bits;
    return seq.length;
}

bool contains_white_space(std::string_view s)
{
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if (is_white_space(decode_lenient(s, i, len)))
            return true;
    return false;
}

std::string_view trim_white_space(std::string_view s)
{
    size_t begin = 0, len = 0;
    while (begin < s.size() && is_white_space(decode_lenient(s, begin, len)))
        begin += len;
    // The scan goes forward over the whole text and remembers where the last character that is not
    // white space ended. For " a b " begin is 1 and last_content_end 4, which leaves "a b"; blank
    // text gives an empty view.
    size_t end = begin, last_content_end = begin;
    while (end < s.size()) {
        bool ws = is_white_space(decode_lenient(s, end, len));
        end += len;
        if (!ws)
            last_content_end = end;
    }
    return s.substr(begin, last_content_end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

std::string_view trim_white_space_strict(std::string_view s)
{
    size_t start = 0;
    while (start < s.size()) {
        char32_t cp = 0;
        size_t len = decode_utf8(s, start, cp);
        if (len == 0 || !is_white_space(cp))
            break;
        start += len;
    }
    size_t end = s.size();
    while (end > start) {
        // char_start sees only the text from `start`, so it cannot step back into what the first
        // loop removed.
        size_t k = start + char_start(s.substr(start), end - start);
        char32_t cp = 0;
        size_t len = decode_utf8(s, k, cp);
        // The sequence must end exactly at `end`. In the bytes 61 C2 A0 80 the no-break space
        // found at 1 ends at 3, not 4, so the stray 80 stops the trimming.
        if (len == 0 || k + len != end || !is_white_space(cp))
            break;
        end = k;
    }
    return s.substr(start, end - start);
}

std::string_view trim_ascii(std::string_view s, std::string_view space)
{
    auto begin = s.find_first_not_of(space);
    if (begin == std::string_view::npos)
        return {};
    // Some byte outside `space` exists here, so find_last_not_of cannot give npos.
    return s.substr(begin, s.find_last_not_of(space) - begin + 1);
}

bool is_ascii_blank(std::string_view s, std::string_view space) { return s.find_first_not_of(space) == std::string_view::npos; }

size_t scalar_count(std::string_view s)
{
    size_t n = 0;
    for (size_t i = 0, len = 0; i < s.size(); i += len, ++n)
        decode_lenient(s, i, len);
    return n;
}

std::string_view first_chars(std::string_view s, size_t max)
{
    size_t i = 0;
    for (size_t n = 0; n < max && i < s.size(); ++n) {
        char32_t cp = 0;
        size_t len = decode_utf8(s, i, cp);
        i += len ? len : 1;
    }
    return s.substr(0, i);
}

std::string_view cut_utf8(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t end = max;
    // A continuation byte at `end` means the cut falls inside a character, so it moves back to
    // that character's lead byte, which is left out too. "aé" (61 C3 A9) cut to 2 bytes gives "a".
    while (end > 0 && utf8::is_continuation(s[end]))
        --end;
    return s.substr(0, end);
}

std::string_view tail_utf8(std::string_view s, size_t max)
{
    size_t start = s.size() - std::min(max, s.size());
    while (start < s.size() && utf8::is_continuation(s[start]))
        ++start;
    return s.substr(start);
}

size_t char_start(std::string_view s, size_t end)
{
    // With `end` 0 this would wrap around to a huge index.
    size_t k = end - 1;
    while (k > 0 && end - k < 4 && utf8::is_continuation(s[k]))
        --k;
    return k;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

} // namespace qv::text
