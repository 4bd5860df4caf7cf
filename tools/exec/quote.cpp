#include "exec/quote.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/text.h"

namespace tools::exec {
namespace {

bool printable(uint32_t cp)
{
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F))
        return false;
    // Invisible format and separator characters would hide what the path really is.
    if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E)
        || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF)
        return false;
    return true;
}

} // namespace

std::string quote_path(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t len = qv::text::decode_utf8(text, i, cp);
        if (len == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (printable(cp))
                out.append(text.substr(i, len));
            else
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string escape_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        size_t len = qv::text::decode_utf8(name, i, cp);
        if (len == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(name[i]));
            ++i;
            continue;
        }
        switch (cp) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (printable(cp))
                out.append(name.substr(i, len));
            else if (cp < 0x80)
                out += fmt::format("\\x{:02X}", static_cast<uint32_t>(cp));
            else
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        }
        i += len;
    }
    return out;
}

} // namespace tools::exec
