#pragma once
// Whether anything of a process group still runs (zombies left to a parent that does not reap
// them do not count), read from /proc.

#include <chrono>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/types.h>

namespace qv::testing {

inline bool group_alive(pid_t pgid)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, group = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &group) != 3)
            continue;
        if (group == pgid && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

inline bool pid_alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Waits up to `limit` for `gone()`.
template<typename Fn>
bool eventually(Fn&& gone, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (gone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gone();
}

} // namespace qv::testing
