#include "exec/text_util.h"

#include <cstring>

#include <fmt/format.h>

namespace tools::exec {

size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp)
{
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len = 0;
    uint32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool is_unicode_space(uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s)
{
    size_t start = 0;
    while (start < s.size()) {
        uint32_t cp = 0;
        size_t len = decode_utf8(s, start, cp);
        if (len == 0 || !is_unicode_space(cp))
            break;
        start += len;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last character.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4)
            --k;
        uint32_t cp = 0;
        size_t len = decode_utf8(s, k, cp);
        if (len == 0 || k + len != end || !is_unicode_space(cp))
            break;
        end = k;
    }
    return s.substr(start, end - start);
}

std::string_view cut_utf8(std::string_view s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end);
}

std::string os_error(int err)
{
    return fmt::format("{} (os error {})", std::strerror(err), err);
}

} // namespace tools::exec
