#pragma once
// Runs one prepared child to its end or to a deadline, through the core process layer. The
// child leads a process group of its own; a time-out kills that group and then every other
// descendant of this process (daemons that left the group or the session included: this
// process is their subreaper while the child runs), so it is meant for a program that runs
// one command at a time. Output is kept up to a byte cap per stream (lossy UTF-8, with a note
// when cut); what was captured is returned even when some process still holds a pipe open
// after the child ended or was killed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tools::proc {

struct RunLimits {
    uint64_t timeout_ms = 0;
    uint64_t stdout_cap = 0;
    uint64_t stderr_cap = 0;
};

struct Exited {
    std::optional<int32_t> code; // absent when a signal ended the child
    std::string stdout_text;
    std::string stderr_text;
};

struct TimedOut {
    uint64_t elapsed_ms = 0;
    std::string stdout_text;
    std::string stderr_text;
};

struct Failed {
    std::string message;
};

using RunOutcome = std::variant<Exited, TimedOut, Failed>;

struct Command {
    std::string program; // looked up on PATH when it has no "/"
    std::vector<std::string> args; // without argv[0]
    // Working directory as an open directory (the checked one), or -1 for ours.
    int cwd_fd = -1;
    // Working directory by name, where the system has no directory descriptors to start in.
    std::optional<std::filesystem::path> cwd;
    // "K=V" entries; nothing: this process's environment.
    std::optional<std::vector<std::string>> env;
    // Run in the child right before the exec (see qv::proc::SpawnOptions::before_exec).
    std::function<int()> before_exec;
};

// How long the runner keeps reading after the child ended or was killed.
inline constexpr std::chrono::milliseconds DEFAULT_GRACE { 500 };

RunOutcome run_with_deadline(const Command& command, const RunLimits& limits,
                             std::chrono::milliseconds grace = DEFAULT_GRACE);

} // namespace tools::proc
