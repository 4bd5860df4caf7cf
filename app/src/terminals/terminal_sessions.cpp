#include "terminals/terminal_sessions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <span>

#include <fmt/format.h>
#include <unistd.h>

#include "cloud/connection.h"
#include "core/env.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "core/text.h"
#include "core/utf8.h"
#include "gateway_config/gateway_config.h"
#include "terminals/missing_program.h"

namespace qv::terminals {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view MARKER = "[QV-401] ";
// A line that grows past this without a line feed goes out in pieces, so that a child writing
// without line ends cannot grow one chunk without bound.
constexpr size_t MAX_LINE = 1 << 20;

bool path_exists(const stdfs::path& p)
{
    std::error_code ec;
    return stdfs::exists(p, ec);
}

std::string path_text(const stdfs::path& p) { return utf8::lossy(p.string()); }

// The first PATH entry that holds `name`, else the bare name.
std::string find_on_path(const std::string& name)
{
    auto found = paths::find_on_path(name);
    return found ? found->string() : name;
}

// Where a cut may fall in `s` at or before `at` without splitting a UTF-8 sequence.
size_t utf8_boundary(std::string_view s, size_t at)
{
    size_t start = text::char_start(s, at + 1);
    return utf8::is_continuation(s[start]) ? at : start; // not UTF-8 anyway: cut where asked
}

// One stream's bytes as lines that keep their line feed (and a carriage return before it), handed
// on a read at a time. A read's text is checked once and cut in place; only a read that is not
// UTF-8 has its lines repaired, never a reason to stop reading. A character split across two
// reads stays whole: a line is checked only once its line feed has come.
class LineCutter {
public:
    using Sink = std::function<void(std::span<const std::string_view>)>;
    explicit LineCutter(Sink sink) : m_sink(std::move(sink)) {}

    void feed(std::string_view data)
    {
        size_t last_lf = data.rfind('\n');
        if (last_lf == std::string_view::npos) {
            m_pending.append(data);
            while (m_pending.size() > MAX_LINE) {
                size_t cut = utf8_boundary(m_pending, MAX_LINE);
                if (cut == 0)
                    cut = MAX_LINE;
                one(std::string_view(m_pending).substr(0, cut));
                m_pending.erase(0, cut);
            }
            return;
        }
        std::string_view lines = data.substr(0, last_lf + 1);
        m_lines.clear();
        m_repaired.clear();
        if (!m_pending.empty()) {
            size_t lf = lines.find('\n');
            m_pending.append(lines.substr(0, lf + 1));
            lines.remove_prefix(lf + 1);
            add(m_pending, false);
        }
        bool valid = utf8::is_valid(lines);
        while (!lines.empty()) {
            size_t lf = lines.find('\n');
            add(lines.substr(0, lf + 1), valid);
            lines.remove_prefix(lf + 1);
        }
        m_sink(m_lines);
        m_pending.assign(data.substr(last_lf + 1));
    }

    void finish()
    {
        if (!m_pending.empty())
            one(m_pending);
        m_pending.clear();
    }

private:
    // `known_valid`: the line's whole read was checked already.
    void add(std::string_view line, bool known_valid)
    {
        if (known_valid || utf8::is_valid(line))
            m_lines.push_back(line);
        else
            m_lines.push_back(m_repaired.emplace_back(utf8::lossy(line)));
    }

    void one(std::string_view line)
    {
        m_lines.clear();
        m_repaired.clear();
        add(line, false);
        m_sink(m_lines);
    }

    Sink m_sink;
    std::string m_pending;
    // Reused from read to read; a repaired copy stays put while its view is handed on.
    std::vector<std::string_view> m_lines;
    std::deque<std::string> m_repaired;
};

// How many of a session's two output streams are still open.
struct OpenStreams {
    std::mutex mutex;
    std::condition_variable closed;
    int open = 2;

    void close_one()
    {
        {
            std::lock_guard lock(mutex);
            --open;
        }
        closed.notify_all();
    }
    bool wait_closed(std::chrono::steady_clock::time_point until)
    {
        std::unique_lock lock(mutex);
        return closed.wait_until(lock, until, [&] { return open <= 0; });
    }
};

// The two readers of one session, fed by the child's reader thread.
struct Readers {
    std::shared_ptr<ChunkBuffer> buffer;
    std::shared_ptr<OpenStreams> streams;
    TerminalSessions::MarkerCallback on_marker;
    std::string id;
    LineCutter out { [this](std::span<const std::string_view> lines) { buffer->push_lines("stdout", lines); } };
    LineCutter err { [this](std::span<const std::string_view> lines) { error_lines(lines); } };
    std::vector<std::string_view> shown;

    void error_lines(std::span<const std::string_view> lines)
    {
        shown.clear();
        for (std::string_view line : lines) {
            std::string_view stripped = line;
            while (!stripped.empty() && (stripped.back() == '\n' || stripped.back() == '\r'))
                stripped.remove_suffix(1);
            if (stripped.size() > 8 && stripped.starts_with(MARKER)) {
                if (on_marker)
                    on_marker(id, stripped.substr(MARKER.size()));
                continue;
            }
            shown.push_back(line);
        }
        buffer->push_lines("stderr", shown);
    }

    void end(proc::Stream stream, int error)
    {
        std::string_view name = stream == proc::Stream::Stdout ? "stdout" : "stderr";
        (stream == proc::Stream::Stdout ? out : err).finish();
        if (error == 0)
            buffer->push("system", fmt::format("[{} closed]\n", name));
        else
            buffer->push("system", fmt::format("[{} read error: {}]\n", name, std::strerror(error)));
        streams->close_one();
    }
};

std::string exit_text(const proc::ExitStatus& status)
{
    return fmt::format("exit code {}", status.code ? *status.code : -1);
}

} // namespace

class TerminalHandle {
public:
    std::string shell;
    uint64_t started_at = 0;
    std::shared_ptr<ChunkBuffer> chunks = std::make_shared<ChunkBuffer>();
    std::shared_ptr<OpenStreams> streams = std::make_shared<OpenStreams>();
    std::mutex slot_mutex;
    std::shared_ptr<proc::Child> child;
    // Keeps two writes' lines whole; never held together with the slot.
    std::mutex write_mutex;
};

Result<Launch> launch_for_shell(const std::string& shell)
{
    if (std::ranges::find(paths::PATH_SHELLS, shell) != paths::PATH_SHELLS.end()) {
        Launch launch { find_on_path(shell), { "-i" }, {} };
        if (shell == "bash")
            launch.env_add[std::string(MISSING_PROGRAM_FUNCTION_VAR)] = std::string(MISSING_PROGRAM_FUNCTION);
        // A shell opens where a terminal would: in the user's home.
        std::error_code ec;
        if (auto home = paths::home(); home && !home->empty() && stdfs::is_directory(*home, ec))
            launch.cwd = stdfs::path(*home);
        return launch;
    }
    if (shell != "qv-terminal")
        return failf("unknown shell on *nix: '{}' (supported: bash, sh, zsh, qv-terminal)", shell);
    stdfs::path resources = resources_dir();
    stdfs::path node = resources / "node";
    if (!path_exists(node))
        return failf("bundled node not found at {} (expected from installer resources)", path_text(node));
    stdfs::path script = resources / GATEWAY_SCRIPT;
    if (!path_exists(script))
        return failf("bundled quorvane-gateway.mjs not found at {} (reinstall Quorvane)", path_text(script));
    Launch launch { path_text(node), { path_text(script), "tui", "--local" }, {} };
    launch.env_add["DIDIDEZA_CONFIG_PATH"] = path_text(cloud::didideza_json_path());
    if (auto state = gateway_config::didideza_extensions_dir().parent_path(); !state.empty())
        launch.env_add["DIDIDEZA_STATE_DIR"] = path_text(state);
    launch.env_add["DIDIDEZA_NO_PLUGINS"] = "1";
    return launch;
}

std::string make_session_id(uint64_t t, uint64_t pid)
{
    constexpr uint64_t MASK = (uint64_t(1) << 48) - 1;
    uint64_t first = ((t & MASK) ^ pid) & MASK;
    uint64_t second = (t * 0x79B97F4A7C15ULL) & MASK;
    return fmt::format("{:012x}{:012x}", first, second);
}

std::string with_line_ending(const std::string& shell, const std::string& input)
{
    if (!input.empty() && (input.back() == '\n' || input.back() == '\r'))
        return input;
    return input + (shell == "qv-terminal" ? "\r" : "\r\n");
}

std::string marker_notice(const std::string& id, std::string_view payload)
{
    return fmt::format("[quorvane][qv-terminal {}] QV-401 marker received from VORA plugin (payload: {}); NOT triggering "
                       "silent_relogin (Lesson 1146) — user must re-login manually",
                       id, text::first_chars(payload, 200));
}

TerminalSessions::TerminalSessions(Clock& clock) : m_clock(clock) { }

TerminalSessions::~TerminalSessions() { (void)end_all(); }

Result<std::string> TerminalSessions::start(const std::string& shell)
{
    Launch launch = TRY(launch_for_shell(shell));
    MarkerCallback on_marker;
    if (shell == "qv-terminal")
        on_marker = [](const std::string& id, std::string_view payload) { log::console_line(marker_notice(id, payload)); };
    return start_launch(shell, launch, std::move(on_marker));
}

Result<std::string> TerminalSessions::start_launch(const std::string& shell, const Launch& launch, MarkerCallback on_marker)
{
    auto handle = std::make_shared<TerminalHandle>();
    handle->shell = shell;
    auto since = m_clock.wall_now().time_since_epoch();
    uint64_t t = since.count() < 0 ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    handle->started_at = t / 1'000'000'000ULL;
    auto readers = std::make_shared<Readers>();
    readers->buffer = handle->chunks;
    readers->streams = handle->streams;
    readers->on_marker = std::move(on_marker);
    uint64_t pid = static_cast<uint64_t>(::getpid());
    {
        // The id is settled before the child starts, so its marker lines name the session.
        std::lock_guard lock(m_mutex);
        std::string id = make_session_id(t, pid);
        // A clash (two starts within one clock tick) takes the next tick's id; a running
        // session is never replaced.
        while (m_table.contains(id) || id == readers->id)
            id = make_session_id(++t, pid);
        readers->id = id;
        m_table.emplace(id, nullptr); // reserved until the child runs
    }
    proc::SpawnOptions options;
    options.program = launch.program;
    options.args = launch.args;
    options.env = env::child_environment(launch.env_add);
    options.cwd = launch.cwd;
    options.stdin_mode = proc::Stdio::Pipe;
    options.stdout_mode = proc::Stdio::Pipe;
    options.stderr_mode = proc::Stdio::Pipe;
    options.new_process_group = true;
    options.end_group_with_leader = true;
    options.on_data = [readers](proc::Stream s, std::string_view data) {
        (s == proc::Stream::Stdout ? readers->out : readers->err).feed(data);
    };
    options.on_stream_end = [readers](proc::Stream s, int error) { readers->end(s, error); };
    auto child = proc::spawn(std::move(options));
    std::lock_guard lock(m_mutex);
    if (!child) {
        m_table.erase(readers->id);
        return failf("spawn {}: {}", launch.program, child.error().message);
    }
    handle->child = std::shared_ptr<proc::Child>(std::move(*child));
    m_table[readers->id] = handle;
    return readers->id;
}

std::shared_ptr<TerminalHandle> TerminalSessions::find(const std::string& id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(id);
    return it == m_table.end() ? nullptr : it->second;
}

Result<TerminalPollResult> TerminalSessions::poll(const std::string& id, uint64_t since_seq)
{
    auto handle = find(id);
    if (!handle)
        return failf("terminal session '{}' not found", id);
    TerminalPollResult out;
    std::shared_ptr<proc::Child> ended;
    {
        std::lock_guard slot(handle->slot_mutex);
        if (!handle->child) {
            out.exit_info = "process already reaped or killed";
        } else if (auto status = handle->child->try_wait(); !status) {
            out.exit_info = fmt::format("wait failed: {}", status.error().message);
            ended = std::move(handle->child);
        } else if (!*status) {
            out.alive = true;
        } else {
            out.exit_info = exit_text(**status);
            ended = std::move(handle->child);
        }
    }
    ended.reset(); // closes the input pipe outside the slot
    out.chunks = handle->chunks->since(since_seq);
    return out;
}

Result<TerminalSessions::Live> TerminalSessions::live(const std::string& id)
{
    auto handle = find(id);
    if (!handle)
        return failf("terminal session '{}' not found", id);
    std::lock_guard slot(handle->slot_mutex);
    if (!handle->child)
        return fail("session already ended");
    return Live { handle, handle->child };
}

Result<void> TerminalSessions::write(const std::string& id, const std::string& input)
{
    if (input == "\x03")
        return interrupt(id);
    auto [handle, child] = TRY(live(id));
    // Written outside the slot and with a time limit, so a child that does not read its input
    // keeps neither polls, kills nor the command lane waiting.
    std::string bytes = with_line_ending(handle->shell, input);
    std::lock_guard one_writer(handle->write_mutex);
    if (auto written = child->write_stdin(bytes, WRITE_LIMIT); !written) {
        if (written.error().os_error == 0)
            return fail("stdin not piped");
        return failf("write: {}", written.error().message);
    }
    return {};
}

Result<void> TerminalSessions::interrupt(const std::string& id)
{
    auto [handle, child] = TRY(live(id));
    if (handle->shell == "qv-terminal") {
        std::lock_guard one_writer(handle->write_mutex);
        if (auto written = child->write_stdin("\x03", WRITE_LIMIT); !written)
            return failf("write: {}", written.error().message);
        return {};
    }
    // An interactive shell without job control runs its commands in its own group and
    // survives the signal itself.
    if (auto sent = child->kill_group(SIGINT); !sent)
        return failf("interrupt: {}", sent.error().message);
    return {};
}

void TerminalSessions::kill(const std::string& id)
{
    std::shared_ptr<TerminalHandle> handle;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_table.find(id);
        if (it == m_table.end() || !it->second)
            return;
        handle = std::move(it->second);
        m_table.erase(it);
    }
    std::shared_ptr<proc::Child> child;
    {
        std::lock_guard slot(handle->slot_mutex);
        child = std::move(handle->child);
    }
    if (!child)
        return;
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
}

std::vector<TerminalSession> TerminalSessions::list()
{
    std::lock_guard lock(m_mutex);
    std::vector<TerminalSession> out;
    for (const auto& [id, handle] : m_table) {
        if (!handle)
            continue;
        TerminalSession row { id, handle->shell, handle->started_at, false };
        std::lock_guard slot(handle->slot_mutex);
        if (handle->child) {
            auto status = handle->child->try_wait();
            row.alive = !status || !*status;
        }
        out.push_back(std::move(row));
    }
    return out;
}

bool TerminalSessions::end_all(std::chrono::milliseconds deadline)
{
    std::map<std::string, std::shared_ptr<TerminalHandle>> all;
    {
        std::lock_guard lock(m_mutex);
        all.swap(m_table);
    }
    std::vector<std::shared_ptr<proc::Child>> children;
    for (auto& [id, handle] : all) {
        if (!handle)
            continue;
        std::lock_guard slot(handle->slot_mutex);
        if (handle->child)
            children.push_back(std::move(handle->child));
    }
    for (auto& child : children)
        (void)child->kill_group(SIGKILL);
    for (auto& child : children)
        (void)child->wait_for(std::chrono::seconds(2));
    // The output readers end once both streams are read to their end; a child's reader must be
    // done before its handle goes, or it would be left running on its own.
    auto until = std::chrono::steady_clock::now() + deadline;
    bool drained = true;
    for (auto& [id, handle] : all)
        if (handle && !handle->streams->wait_closed(until))
            drained = false;
    return drained;
}

std::optional<proc::Pid> TerminalSessions::child_pid(const std::string& id)
{
    auto handle = find(id);
    if (!handle)
        return std::nullopt;
    std::lock_guard slot(handle->slot_mutex);
    if (!handle->child)
        return std::nullopt;
    return handle->child->pid();
}

} // namespace qv::terminals
