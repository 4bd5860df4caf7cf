#pragma once
// One run of the real `quorvane` program in a temporary HOME: its environment pointed at a
// test cloud and a test resources folder, its standard error and output kept line by line.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"

namespace qv::desktop_e2e {

struct RunOptions {
    std::filesystem::path home;
    std::filesystem::path resources;
    std::string cloud_url;
    // Extra or replaced variables (e.g. VORA_API_KEY).
    std::map<std::string, std::string> env;
    // Another copy of the program (an installed one); the build's own when empty.
    std::filesystem::path program = {};
};

class ProgramRun {
public:
    explicit ProgramRun(RunOptions options);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return m_child != nullptr; }
    const std::string& start_error() const { return m_start_error; }
    pid_t pid() const;

    std::vector<std::string> stderr_lines() const;
    std::vector<std::string> stdout_lines() const;
    // Waits until some standard error line satisfies `pred`.
    bool wait_for_stderr(const std::function<bool(const std::string&)>& pred,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // The exit status once the program has ended, waiting at most `limit`.
    std::optional<proc::ExitStatus> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    bool running();
    // Sends `sig` to the program's own process (not its helpers), as `kill` from a shell does.
    void signal(int sig);
    // When the run was started, in whole seconds since the Unix epoch.
    uint64_t started_at() const { return m_started_at; }

    // The log file's lines as written.
    std::vector<std::string> log_lines() const;
    std::filesystem::path log_file() const;

private:
    RunOptions m_options;
    std::unique_ptr<proc::Child> m_child;
    std::string m_start_error;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<std::string> m_err, m_out;
    std::optional<proc::ExitStatus> m_status;
    uint64_t m_started_at = 0;
};

// The process ids below `root` (children, grandchildren, ...), read from /proc.
std::vector<pid_t> descendants(pid_t root);

// Polls `pred` every 50 ms until it holds or `limit` passes; the last result.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

// One expected line: the whole text, or only its beginning.
struct LineMatch {
    std::string text;
    bool prefix = false;
    bool operator()(const std::string& line) const { return prefix ? line.starts_with(text) : line == text; }
};
inline LineMatch exact(std::string text) { return { std::move(text), false }; }
inline LineMatch starts(std::string text) { return { std::move(text), true }; }

// One step of an expected sequence: a line matching any of `any` (e.g. the outcome lines a step
// can have).
struct LineStep {
    std::string name;
    std::vector<LineMatch> any;
};

// Whether the steps appear in `lines` in this order (other lines may come between).
// On failure `why` names the first step that is missing and shows the lines.
bool ordered_steps(const std::vector<std::string>& lines, const std::vector<LineStep>& steps, std::string* why = nullptr);

size_t count_lines(const std::vector<std::string>& lines, const std::string& text);

} // namespace qv::desktop_e2e
