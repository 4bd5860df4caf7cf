/*
 * Runs the desktop program as a child process in an environment built for the test, and gathers
 * what it prints and how it ends. The constructor spawns the child; its two callbacks store lines
 * and the exit status under `m_mutex` and wake `m_cv`, on which the waiting methods sleep. The
 * destructor kills a child that is still running. Free helpers beside it walk the process tree,
 * poll a condition and check the order of printed lines.
 */
#include "program_run.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/env.h"
#include "core/resources.h"
#include "support/children.h"
#include "support/paths.h"

namespace qv::desktop_e2e {
namespace {

// Keys and cloud addresses a developer's own environment may hold; a run sees only its own.
std::vector<std::string> scrubbed_variables()
{
    std::vector<std::string> out = { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "VORA_API_URL", "QV_USER_TIER", "QV_PAIRING_BIND",
                                     "BRENMOOR_VORA_URL", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" };
    for (const char* p : { "OPENAI", "ANTHROPIC", "OLLAMA", "MISTRAL", "COHERE", "OPENROUTER", "GROQ", "TOGETHER", "XAI", "GOOGLE",
                           "VOYAGE", "DEEPGRAM", "ELEVENLABS" }) {
        out.push_back(fmt::format("{}_API_KEY", p));
        out.push_back(fmt::format("{}_API_KEY_BASE_URL", p));
    }
    return out;
}

} // namespace

// A failed spawn does not throw: `m_child` stays empty and the message goes to `m_start_error`, so
// a test has to check for a start before relying on the run.
ProgramRun::ProgramRun(RunOptions options) : m_options(std::move(options))
{
    std::map<std::string, std::string> overrides = {
        { "HOME", m_options.home.string() },
        { "XDG_DATA_HOME", (m_options.home / ".local/share").string() },
        { RESOURCES_DIR_ENV, m_options.resources.string() },
        { "VORA_API_URL", m_options.cloud_url },
        { "VORA_BASE", m_options.cloud_url },
        { "GDK_BACKEND", "x11" },
        // The accessibility bridge warns on standard error when another session's bus went away;
        // these tests read the program's own lines there.
        { "NO_AT_BRIDGE", "1" },
        // Openers land in the test's stand-in, never a real browser.
        { "PATH", (qv::testing::source_root() / "tests/bin").string() + ":" + env::get("PATH").value_or("/usr/bin:/bin") },
        { "QV_XDG_OPEN_LOG", (m_options.home / "xdg-open.log").string() },
    };
    // Applied after the defaults, so a test's own value wins over any of them.
    for (auto& [k, v] : m_options.env)
        overrides[k] = v;
    // No resources folder given: the program finds its own.
    if (m_options.resources.empty())
        overrides.erase(RESOURCES_DIR_ENV);
    // Erasing the override is not enough, as the test's own environment may hold the variable too;
    // naming it here keeps that value from the child.
    std::vector<std::string> removed;
    if (m_options.resources.empty())
        removed.push_back(RESOURCES_DIR_ENV);
    // A name the run sets itself is kept: a test that gives VORA_API_KEY in its options still
    // passes it on, while one that doesn't has it removed.
    for (auto& name : scrubbed_variables())
        if (!overrides.contains(name))
            removed.push_back(name);

    proc::SpawnOptions spawn;
    spawn.program = m_options.program.empty() ? qv::testing::program("quorvane").string() : m_options.program.string();
    spawn.env = env::child_environment(overrides, removed);
    spawn.cwd = m_options.home;
    // Both callbacks hold `this`, so the object has to outlive the child's output and exit.
    spawn.on_line = [this](proc::Stream stream, std::string line) {
        std::lock_guard lock(m_mutex);
        (stream == proc::Stream::Stderr ? m_err : m_out).push_back(std::move(line));
        m_cv.notify_all();
    };
    spawn.on_exit = [this](proc::ExitStatus status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_cv.notify_all();
    };
    // Read before the spawn and cut to whole seconds, so by the same clock it is not later than
    // the child's start.
    m_started_at = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    auto child = proc::spawn(std::move(spawn));
    if (!child)
        m_start_error = child.error().message;
    else
        m_child = std::move(*child);
}

ProgramRun::~ProgramRun()
{
    if (!m_child)
        return;
    // A zero limit only asks whether the exit is already recorded. The kill goes to the whole
    // group, so helpers the program started in it end too.
    if (!wait_exit(std::chrono::milliseconds(0))) {
        (void)m_child->kill_group(SIGKILL);
        wait_exit(std::chrono::seconds(20));
    }
}

pid_t ProgramRun::pid() const { return m_child ? m_child->pid() : -1; }

std::vector<std::string> ProgramRun::stderr_lines() const
{
    std::lock_guard lock(m_mutex);
    return m_err;
}

std::vector<std::string> ProgramRun::stdout_lines() const
{
    std::lock_guard lock(m_mutex);
    return m_out;
}

// Lines printed before the call count as well. `pred` runs with `m_mutex` held, so it must not
// call this object's locking methods.
bool ProgramRun::wait_for_stderr(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_mutex);
    // Kept across wake-ups, so each line is tested once. With three lines and a match on the
    // second it stops at 1, and 1 < 3 gives true; if the program exits unmatched it reaches 3 and
    // the result is false.
    size_t seen = 0;
    return m_cv.wait_for(lock, limit, [&] {
        for (; seen < m_err.size(); ++seen)
            if (pred(m_err[seen]))
                return true;
        return m_status.has_value();
    }) && seen < m_err.size();
}

// Empty when the limit passes first. The status stays stored, so later calls return it at once.
std::optional<proc::ExitStatus> ProgramRun::wait_exit(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, limit, [&] { return m_status.has_value(); });
    return m_status;
}

bool ProgramRun::running()
{
    std::lock_guard lock(m_mutex);
    return m_child && !m_status;
}

void ProgramRun::signal(int sig)
{
    // Only while the child has not been reaped: afterwards its pid may be someone else's.
    std::lock_guard lock(m_mutex);
    if (m_child && !m_status)
        ::kill(m_child->pid(), sig);
}

std::filesystem::path ProgramRun::log_file() const { return m_options.home / ".quorvane" / "quorvane.log"; }

// Reads the file afresh on each call; a log that does not exist yet gives an empty list.
std::vector<std::string> ProgramRun::log_lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(log_file());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Works on one pass over /proc, so processes started later are missed. The root itself is left
// out, and a parent is listed before its children.
std::vector<pid_t> descendants(pid_t root)
{
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string text = qv::testing::proc_text((entry.path() / "stat").string()).value_or("");
        // The command name stands in parentheses and may itself hold spaces or ")". In "12 (a) b)
        // S 7" the last ")" is the one before the state, which leaves S and parent 7 to parse. A
        // process that has gone yields no text and is skipped.
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        int pid = 0, ppid = 0;
        char state = 0;
        if (std::sscanf(text.c_str(), "%d", &pid) == 1
            && std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            children[ppid].push_back(pid);
    }
    std::vector<pid_t> out, todo { root };
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            out.push_back(c);
            todo.push_back(c);
        }
    }
    return out;
}

// The limit is checked between calls, not during them: a 4 s attempt begun at 44 s of 45 s ends
// near 48 s, and is then made once more. Even a zero limit calls `pred` once.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// Each step takes the earliest matching line after the previous step's, and other lines may lie
// between. For lines A, X, B the steps A, B pass; B, A fail, because nothing is left after B.
// `why` may be null and is written only on failure.
bool ordered_steps(const std::vector<std::string>& lines, const std::vector<LineStep>& steps, std::string* why)
{
    size_t at = 0;
    for (const auto& step : steps) {
        auto matches = [&](const std::string& line) {
            for (const auto& m : step.any)
                if (m(line))
                    return true;
            return false;
        };
        while (at < lines.size() && !matches(lines[at]))
            ++at;
        if (at == lines.size()) {
            if (why) {
                *why = fmt::format("missing or out of order: {} (", step.name);
                for (size_t i = 0; i < step.any.size(); ++i)
                    *why += fmt::format("{}\"{}\"{}", i ? " or " : "", step.any[i].text, step.any[i].prefix ? "..." : "");
                *why += ")\nlines:\n";
                for (const auto& line : lines)
                    *why += "  " + line + "\n";
            }
            return false;
        }
        // Moves past the matched line, so one line cannot satisfy two steps.
        ++at;
    }
    return true;
}

// Counts whole-line matches only; a line that merely contains `text` adds nothing.
size_t count_lines(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& line : lines)
        n += line == text;
    return n;
}

} // namespace qv::desktop_e2e
