#pragma once
// Terminal sessions: one child with three plain pipes each (no pseudo-terminal), its output cut
// into numbered line chunks that the page polls, its input written line by line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "core/process.h"
#include "terminals/chunk_buffer.h"

namespace qv::terminals {

struct TerminalPollResult {
    bool alive = false;
    std::optional<std::string> exit_info;
    std::vector<OutputChunk> chunks;
};
QV_RECORD(TerminalPollResult, alive, exit_info, chunks)

struct TerminalSession {
    std::string id;
    std::string shell;
    uint64_t started_at = 0;
    bool alive = false;
};
QV_RECORD(TerminalSession, id, shell, started_at, alive)

// What a session runs.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env_add;
    std::optional<std::filesystem::path> cwd; // nothing: the program's own
};

// The program, arguments and environment for a `shell` value of qv_terminal_start.
Result<Launch> launch_for_shell(const std::string& shell);

// Two 48-bit numbers as 24 hexadecimal digits, from the time in nanoseconds and the pid.
std::string make_session_id(uint64_t now_ns, uint64_t pid);

// The bytes that a write sends: the input, with the shell's line ending when it has none.
std::string with_line_ending(const std::string& shell, const std::string& input);

// The line (without its line feed) that a "[QV-401] " marker of a gateway terminal session writes to standard error.
std::string marker_notice(const std::string& id, std::string_view payload);

class TerminalHandle;

// The terminal session table.
class TerminalSessions {
public:
    // How long a write waits for a child that does not read its input.
    static constexpr std::chrono::milliseconds WRITE_LIMIT { 1000 };
    using MarkerCallback = std::function<void(const std::string& id, std::string_view payload)>;

    // `clock` dates the sessions.
    explicit TerminalSessions(Clock& clock);
    ~TerminalSessions();
    TerminalSessions(const TerminalSessions&) = delete;
    TerminalSessions& operator=(const TerminalSessions&) = delete;

    // qv_terminal_start.
    Result<std::string> start(const std::string& shell);
    // Starts `launch` as a session labelled `shell`; `on_marker` set: the error stream's
    // marker lines are handed to it.
    Result<std::string> start_launch(const std::string& shell, const Launch& launch, MarkerCallback on_marker = {});

    Result<TerminalPollResult> poll(const std::string& id, uint64_t since_seq);
    // An input that is only the Ctrl+C byte interrupts (see interrupt).
    Result<void> write(const std::string& id, const std::string& input);
    // Ctrl+C: the session's pipes have no line discipline to turn ^C into a signal, so the
    // shells' process group gets SIGINT directly; the gateway interface reads the byte itself.
    Result<void> interrupt(const std::string& id);
    void kill(const std::string& id);
    std::vector<TerminalSession> list();
    // Program exit: every session's process group is killed, its child reaped and its output
    // read to the end, within `deadline`; false when a session's output is still open after it.
    bool end_all(std::chrono::milliseconds deadline = std::chrono::seconds(5));

    // The process id of a session's child while the slot holds it (tests).
    std::optional<proc::Pid> child_pid(const std::string& id);

private:
    std::shared_ptr<TerminalHandle> find(const std::string& id);
    // A session whose child is still held, with that child.
    using Live = std::pair<std::shared_ptr<TerminalHandle>, std::shared_ptr<proc::Child>>;
    Result<Live> live(const std::string& id);
    Clock& m_clock;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<TerminalHandle>> m_table;
};

} // namespace qv::terminals
