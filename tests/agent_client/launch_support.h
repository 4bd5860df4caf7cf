#pragma once
// Helpers of the launch and scheduler tests: the stand-in worker and waiting on run folders.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "core/json.h"
#include "support/paths.h"

namespace qv::agent_client::test {

inline std::filesystem::path stand_in_worker() { return qv::testing::program("qv-stand-in-agent-worker"); }

inline std::string read_text(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits until <dir>/done exists (the stand-in writes it last).
inline bool wait_done(const std::filesystem::path& dir, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(dir / "done"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline Json stand_in_record(const std::filesystem::path& dir) { return Json::parse(read_text(dir / "stand_in.json")); }

inline mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The process state letter of /proc/<pid>/stat, or nothing once the process is gone.
inline std::optional<char> process_state(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    return line[close + 2];
}

// Waits until the process has gone (reaped, so no zombie is left either).
inline bool wait_gone(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!process_state(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace qv::agent_client::test
