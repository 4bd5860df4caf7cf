#include "exec/path_policy.h"

#include <climits>
#include <cstdlib>
#include <deque>

#include <sys/stat.h>
#include <unistd.h>

#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "exec/quote.h"

namespace tools::exec {
namespace {

// The kernel gives up after this many links in one lookup (ELOOP).
constexpr int MAX_LINKS = 40;

std::vector<std::string> split_components(std::string_view path)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        if (j > i)
            out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& comps, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += '/';
        s += comps[i];
    }
    return s.empty() ? "/" : s;
}

bool starts_with_components(const std::vector<std::string>& target, const std::vector<std::string>& root)
{
    if (root.size() > target.size())
        return false;
    for (size_t i = 0; i < root.size(); ++i)
        if (target[i] != root[i])
            return false;
    return true;
}

} // namespace

std::string CheckedPath::text() const
{
    return join(components, components.size());
}

std::string CheckedPath::display() const
{
    return qv::utf8::lossy(text());
}

std::vector<std::string> allowed_roots()
{
    std::string home = "/";
    if (auto h = qv::paths::home())
        home = *h;
    return {
        home + "/.local/share/quorvane/workspace",
        home + "/Documents",
        home + "/Desktop",
        home + "/Downloads",
    };
}

qv::Result<std::string> normalize_user_path(std::string_view raw)
{
    std::string_view trimmed = qv::text::trim_white_space_strict(raw);
    if (trimmed.empty())
        return qv::fail("path is empty");
    std::string result;
    if (trimmed.size() >= 2 && trimmed[1] == ':' && static_cast<unsigned char>(trimmed[0]) < 0x80) {
        char drive = trimmed[0];
        if (drive >= 'A' && drive <= 'Z')
            drive = static_cast<char>(drive - 'A' + 'a');
        std::string_view rest = trimmed.substr(2);
        while (!rest.empty() && rest.front() == '\\')
            rest.remove_prefix(1);
        std::string tail(rest);
        for (char& c : tail)
            if (c == '\\')
                c = '/';
        result = std::string("/mnt/") + drive + "/" + tail;
    } else {
        result = std::string(trimmed);
    }
    if (result.empty() || result.front() != '/')
        return qv::failf("path must be absolute (got {}). Use the full path like C:\\Users\\you\\Documents\\file.txt",
                         quote_path(result));
    // The system calls would stop at the NUL and name a different file than the one checked.
    if (result.find('\0') != std::string::npos)
        return qv::failf("path {} contains a NUL byte", quote_path(result));
    return result;
}

CheckedPath resolve_target(std::string_view absolute_path)
{
    CheckedPath out;
    out.trailing_slash = absolute_path.size() > 1 && absolute_path.back() == '/';
    auto first = split_components(absolute_path);
    std::deque<std::string> todo(first.begin(), first.end());
    auto& comps = out.components;
    bool missing = false; // a component was not found: what follows is taken as text
    int links = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.front());
        todo.pop_front();
        if (c == ".")
            continue;
        if (c == "..") {
            if (comps.empty())
                continue;
            comps.pop_back();
            if (comps.size() <= out.existing) {
                // Back in directories that exist (a created directory's ".." is its real
                // parent), so the next names are looked up again.
                out.existing = comps.size();
                missing = false;
            }
            continue;
        }
        if (missing) {
            comps.push_back(std::move(c));
            continue;
        }
        std::string full = join(comps, comps.size());
        if (full.size() > 1)
            full += '/';
        full += c;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            missing = true;
            comps.push_back(std::move(c));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string target(PATH_MAX, '\0');
            ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
            if (n <= 0 || static_cast<size_t>(n) >= target.size() || ++links > MAX_LINKS) {
                // Unresolvable (a loop, for instance): the name stays as it is; nothing
                // will follow it later, so it can only fail.
                missing = true;
                comps.push_back(std::move(c));
                continue;
            }
            target.resize(static_cast<size_t>(n));
            if (target.front() == '/') {
                comps.clear();
                out.existing = 0;
            }
            auto link_comps = split_components(target);
            todo.insert(todo.begin(), link_comps.begin(), link_comps.end());
            continue;
        }
        comps.push_back(std::move(c));
        out.existing = comps.size();
    }
    return out;
}

qv::Result<CheckedPath> assert_path_allowed_in(std::string_view path, const std::vector<std::string>& roots)
{
    CheckedPath target = resolve_target(path);
    for (const auto& root : roots) {
        std::vector<std::string> root_comps;
        if (char* real = ::realpath(root.c_str(), nullptr)) {
            root_comps = split_components(real);
            std::free(real);
        } else {
            root_comps = split_components(root);
        }
        if (starts_with_components(target.components, root_comps))
            return target;
    }
    return qv::failf("path {} is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)",
                     quote_path(target.display()));
}

qv::Result<CheckedPath> assert_path_allowed(std::string_view path)
{
    return assert_path_allowed_in(path, allowed_roots());
}

} // namespace tools::exec
