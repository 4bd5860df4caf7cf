#include "exec/path_policy_win32.h"

#include "core/text.h"
#include "core/win_command_line.h"
#include "exec/quote.h"

namespace tools::exec::windows {

std::vector<std::string> allowed_roots(const std::optional<std::string>& userprofile,
                                       const std::optional<std::string>& localappdata)
{
    std::string home = userprofile.value_or("/");
    std::string local = localappdata ? *localappdata : home + "\\AppData\\Local";
    return {
        home + "\\Documents", home + "/Documents", home + "\\Desktop", home + "/Desktop",
        home + "\\Downloads", home + "/Downloads", local + "\\quorvane\\workspace",
    };
}

bool is_absolute(std::string_view p)
{
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' && sep(p[2]))
        return true;
    // \\server\share\..., \\?\..., \\.\...
    if (p.size() >= 3 && sep(p[0]) && sep(p[1])) {
        size_t i = 2;
        while (i < p.size() && !sep(p[i]))
            ++i;
        if (i == 2)
            return false;
        std::string_view server = p.substr(2, i - 2);
        if (server == "?" || server == ".")
            return i + 1 < p.size();
        // A share name must follow the server.
        size_t j = i + 1;
        while (j < p.size() && !sep(p[j]))
            ++j;
        return j > i + 1;
    }
    return false;
}

qv::Result<std::string> normalize_user_path(std::string_view raw)
{
    std::string_view t = qv::text::trim_white_space_strict(raw);
    if (t.empty())
        return qv::fail("path is empty");
    std::string result;
    if (t.size() >= 7 && t.starts_with("/mnt/") && t[6] == '/') {
        char drive = t[5];
        if (drive >= 'a' && drive <= 'z')
            drive = static_cast<char>(drive - 'a' + 'A');
        std::string rest(t.substr(7));
        for (char& c : rest)
            if (c == '/')
                c = '\\';
        result = std::string(1, drive) + ":\\" + rest;
    } else {
        result = std::string(t);
    }
    if (!is_absolute(result))
        return qv::failf("path must be absolute (got {}). Use the full path like C:\\Users\\you\\Documents\\file.txt",
                         quote_path(result));
    return result;
}

std::string_view strip_verbatim(std::string_view path)
{
    if (path.starts_with("\\\\?\\"))
        path.remove_prefix(4);
    return path;
}

namespace {

std::vector<std::string_view> components(std::string_view p)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find_first_of("\\/", i);
        if (j == std::string_view::npos)
            j = p.size();
        if (j > i)
            out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

} // namespace

bool under_root(std::string_view target, std::string_view root)
{
    auto t = components(strip_verbatim(target));
    auto r = components(strip_verbatim(root));
    if (r.size() > t.size())
        return false;
    for (size_t i = 0; i < r.size(); ++i)
        if (t[i] != r[i])
            return false;
    return true;
}

std::string quote_argument(std::string_view arg) { return qv::proc::windows_quote_argument(arg); }

std::string command_line(const std::vector<std::string>& argv) { return qv::proc::windows_command_line(argv); }

std::vector<std::string> shell_argv(std::string_view command_text)
{
    return { "cmd", "/C", std::string(command_text) };
}

std::vector<std::string> taskkill_argv(uint32_t pid)
{
    return { "taskkill", "/F", "/T", "/PID", std::to_string(pid) };
}

int32_t exit_code(uint32_t raw)
{
    return static_cast<int32_t>(raw);
}

} // namespace tools::exec::windows
