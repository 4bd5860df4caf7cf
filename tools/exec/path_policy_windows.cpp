// The path policy's Windows form: the roots from USERPROFILE and LOCALAPPDATA, drive paths, and
// targets resolved by the system's canonical form with the verbatim prefix dropped. The rules
// themselves are those of path_policy_win32.cpp, which the Linux build tests as well.

#include "exec/path_policy.h"

#include <filesystem>
#include <system_error>

#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "exec/path_policy_win32.h"
#include "exec/quote.h"

namespace tools::exec {
namespace {

namespace win = windows;

std::filesystem::path to_path(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string from_path(const std::filesystem::path& p)
{
    auto u = p.u8string();
    return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::optional<std::string> env_text(std::string_view name)
{
    auto v = qv::env::get(name);
    if (v && !qv::utf8::is_valid(*v))
        return std::nullopt;
    return v;
}

// The system's canonical form of the longest part that exists, the rest taken as written with
// "." and ".." applied, "\\?\" dropped; the text as it is when even that cannot be formed.
std::string canonical_text(std::string_view path)
{
    std::error_code ec;
    auto c = std::filesystem::weakly_canonical(to_path(path), ec);
    std::string text = ec ? std::string(path) : from_path(c);
    return std::string(win::strip_verbatim(text));
}

std::vector<std::string> split(std::string_view p)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find_first_of("\\/", i);
        if (j == std::string_view::npos)
            j = p.size();
        if (j > i)
            out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

} // namespace

std::string CheckedPath::text() const
{
    std::string s;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i)
            s += '\\';
        s += components[i];
    }
    // "C:" alone is the drive's current folder; its root is "C:\".
    if (components.size() == 1)
        s += '\\';
    if (s.starts_with("UNC\\"))
        s = "\\\\" + s.substr(4);
    return s;
}

std::string CheckedPath::display() const
{
    return qv::utf8::lossy(text());
}

std::vector<std::string> allowed_roots()
{
    return win::allowed_roots(env_text("USERPROFILE"), env_text("LOCALAPPDATA"));
}

qv::Result<std::string> normalize_user_path(std::string_view raw)
{
    std::string result = TRY(win::normalize_user_path(raw));
    // The system calls would stop at the NUL and name a different file than the one checked.
    if (result.find('\0') != std::string::npos)
        return qv::failf("path {} contains a NUL byte", quote_path(result));
    return result;
}

CheckedPath resolve_target(std::string_view absolute_path)
{
    CheckedPath out;
    out.trailing_slash = absolute_path.size() > 3 && (absolute_path.back() == '\\' || absolute_path.back() == '/');
    out.components = split(canonical_text(absolute_path));
    out.existing = out.components.size();
    return out;
}

qv::Result<CheckedPath> assert_path_allowed_in(std::string_view path, const std::vector<std::string>& roots)
{
    CheckedPath target = resolve_target(path);
    std::string text = target.text();
    for (const auto& root : roots)
        if (win::under_root(text, canonical_text(root)))
            return target;
    return qv::failf("path {} is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)",
                     quote_path(target.display()));
}

qv::Result<CheckedPath> assert_path_allowed(std::string_view path)
{
    return assert_path_allowed_in(path, allowed_roots());
}

} // namespace tools::exec
