#include "secrets/unicode_text.h"

#include <glib.h>

namespace qv::text {
namespace {

// Decodes one scalar at `i`; an invalid sequence gives U+FFFD and a length of 1.
char32_t decode_at(std::string_view s, size_t i, size_t& len)
{
    auto b = static_cast<unsigned char>(s[i]);
    size_t need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (need == 0 || i + need > s.size()) {
        len = 1;
        return 0xFFFD;
    }
    char32_t c = need == 1 ? b : need == 2 ? (b & 0x1F) : need == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < need; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            len = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    len = need;
    return c;
}

} // namespace

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool contains_white_space(std::string_view s)
{
    for (size_t i = 0, len = 0; i < s.size(); i += len)
        if (is_white_space(decode_at(s, i, len)))
            return true;
    return false;
}

std::string_view trim_white_space(std::string_view s)
{
    size_t begin = 0, len = 0;
    while (begin < s.size() && is_white_space(decode_at(s, begin, len)))
        begin += len;
    size_t end = begin, last_content_end = begin;
    while (end < s.size()) {
        bool ws = is_white_space(decode_at(s, end, len));
        end += len;
        if (!ws)
            last_content_end = end;
    }
    return s.substr(begin, last_content_end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

size_t scalar_count(std::string_view s)
{
    size_t n = 0;
    for (size_t i = 0, len = 0; i < s.size(); i += len, ++n)
        decode_at(s, i, len);
    return n;
}

std::string to_upper(std::string_view s)
{
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return ascii_upper(s);
    gchar* up = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
    std::string out(up ? up : "");
    g_free(up);
    return out;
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

} // namespace qv::text
