#include "agent_client/worker_path_win32.h"

#include <fmt/format.h>

#include "core/resources.h"

namespace qv::agent_client::win32 {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Length of the root of a path: "C:\" (3), "C:" (2), "\\server\share\" or "\" (1), else 0.
size_t root_length(std::string_view p)
{
    if (p.size() >= 2 && p[1] == ':')
        return p.size() >= 3 && is_sep(p[2]) ? 3 : 2;
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        size_t server_end = p.find_first_of("\\/", 2);
        if (server_end == std::string_view::npos)
            return p.size();
        size_t share_end = p.find_first_of("\\/", server_end + 1);
        return share_end == std::string_view::npos ? p.size() : share_end + 1;
    }
    return !p.empty() && is_sep(p[0]) ? 1 : 0;
}

} // namespace

std::string join(std::string_view dir, std::string_view name)
{
    if (dir.empty())
        return std::string(name);
    if (is_sep(dir.back()))
        return std::string(dir) + std::string(name);
    return std::string(dir) + "\\" + std::string(name);
}

std::string parent(std::string_view path)
{
    size_t root = root_length(path);
    std::string_view p = path;
    while (p.size() > root && is_sep(p.back()))
        p.remove_suffix(1);
    size_t cut = p.size() <= root ? std::string_view::npos : p.find_last_of("\\/");
    if (cut == std::string_view::npos || cut < root)
        return std::string(path.substr(0, root));
    std::string_view up = p.substr(0, cut);
    while (up.size() > root && is_sep(up.back()))
        up.remove_suffix(1);
    return std::string(up.size() < root ? path.substr(0, root) : up);
}

std::vector<std::string> split_path_list(std::string_view list)
{
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : list) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!current.empty())
                out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

Result<std::string> resolve_worker_path(const Host& host)
{
    if (auto forced = host.env("QV_AGENT_WORKER")) {
        if (host.is_file(*forced))
            return *forced;
        return failf("QV_AGENT_WORKER is set but does not point to a file: {}", *forced);
    }
    std::vector<std::string> candidates;
    if (auto res = host.env(RESOURCES_DIR_ENV)) {
        candidates.push_back(join(*res, WORKER_EXE));
        candidates.push_back(join(join(*res, "bin"), WORKER_EXE));
    }
    if (host.exe) {
        std::string dir = parent(*host.exe);
        candidates.push_back(join(dir, WORKER_EXE));
        candidates.push_back(join(join(dir, "bin"), WORKER_EXE));
        candidates.push_back(join(join(dir, "resources"), WORKER_EXE));
        for (std::string up = dir;;) {
            std::string c = join(join(up, "resources"), WORKER_EXE);
            if (host.is_file(c))
                candidates.push_back(c);
            std::string next = parent(up);
            if (next == up)
                break;
            up = std::move(next);
        }
    }
    for (const auto& c : candidates)
        if (host.is_file(c))
            return c;
    if (auto path = host.env("PATH")) {
        auto entries = split_path_list(*path);
        for (std::string_view name : { WORKER_EXE, WORKER_BARE })
            for (const auto& e : entries)
                if (host.is_file(join(e, name)))
                    return join(e, name);
    }
    std::string listed;
    for (const auto& c : candidates)
        listed += (listed.empty() ? "" : ", ") + c;
    return failf("could not find the {} worker binary. Looked in: {}", WORKER_EXE, listed);
}

} // namespace qv::agent_client::win32
