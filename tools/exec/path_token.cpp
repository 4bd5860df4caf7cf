// Which words of a shell command are paths worth checking: the same on every system.

#include "exec/path_policy.h"

#include "core/text.h"

namespace tools::exec {

bool looks_like_path(std::string_view token)
{
    if (token.size() < 2)
        return false;
    std::string_view t = qv::text::trim_white_space_strict(token);
    if (t.starts_with("http://") || t.starts_with("https://"))
        return false;
    auto ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (t.size() >= 3 && ascii_letter(t[0]) && t[1] == ':' && (t[2] == '/' || t[2] == '\\'))
        return true;
    if (t.size() >= 7 && t.starts_with("/mnt/"))
        return t[6] == '/';
    if (t.starts_with("~/"))
        return true;
    if (t == "~")
        return true;
    if (t.starts_with("/"))
        return t.substr(1).find('.') != std::string_view::npos || t.ends_with("/");
    return false;
}

} // namespace tools::exec
