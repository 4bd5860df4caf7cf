#pragma once
// Shared bits of the tool tests: call a tool on JSON text, read and write small files.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::testing {

// "OK <text>" or "ERR <text>", so a table can hold either.
template<typename Fn>
std::string call(Fn fn, const qv::Json& params)
{
    local::ToolResult r = fn(params);
    return r ? "OK " + *r : "ERR " + r.error().message;
}

inline void put(const std::filesystem::path& p, const std::string& content)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string get(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string q(const std::filesystem::path& p)
{
    return "\"" + p.string() + "\"";
}

// Runs `fn` in a child process and returns its text. With `file_size_limit` the child may
// not write past that many bytes (writes beyond fail with EFBIG). A 10 s alarm makes a call
// that blocks fail the test ("child died by signal 14") instead of hanging it.
inline std::string in_child(const std::function<std::string()>& fn, std::optional<rlim_t> file_size_limit = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(10);
        if (file_size_limit) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit lim { *file_size_limit, *file_size_limit };
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::string out = fn();
        for (size_t done = 0; done < out.size();) {
            ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "child died by signal " + std::to_string(WTERMSIG(status));
    return out;
}

// Names in a folder, so a test can see that no temporary file was left behind.
inline std::vector<std::string> names_in(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace tools::testing
