// Full upper-casing needs the Unicode case tables: a file of its own, so that programs which
// never upper-case text do not load the library that holds them.
#include "core/text.h"

#include <glib.h>

namespace qv::text {

std::string to_upper(std::string_view s)
{
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return ascii_upper(s);
    gchar* up = g_utf8_strup(s.data(), static_cast<gssize>(s.size()));
    std::string out(up ? up : "");
    g_free(up);
    return out;
}

std::string to_lower(std::string_view s)
{
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
        return ascii_lower(s);
    gchar* down = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(down ? down : "");
    g_free(down);
    return out;
}

} // namespace qv::text
