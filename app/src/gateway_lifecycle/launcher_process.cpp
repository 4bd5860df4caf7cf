// Starting and stopping quorvane-launcher, and the watcher over its output.

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "account/login.h"
#include "account/tier.h"
#include "credential_store/credential_store.h"
#include "app_state/app_state.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "gateway_lifecycle/launcher.h"
#include "gateway_lifecycle/output_scanners.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"
#include "shell/shell.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;

void write_stderr(std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// Fresh for every launcher start.
struct WatchState {
    std::mutex out_mutex;
    std::string out_buffer;
    std::mutex err_mutex;
    std::string err_buffer;
    std::atomic<uint64_t> last_fire { 0 };
    std::optional<std::filesystem::path> log_path;
    Clock* clock = nullptr;
    std::weak_ptr<AppState> state;
    std::weak_ptr<credential_store::CredentialStore> credentials;
    // Where a fired relogin runs; gone once the launcher's owner is.
    std::weak_ptr<TaskGroup> relogins;
    std::weak_ptr<account::GatewaySide> gateway;
    // The launcher's last non-blank stderr line (where it says why it stopped) and, once it
    // has ended, its exit; both under end_mutex.
    std::mutex end_mutex;
    std::string last_error_line;
    std::optional<proc::ExitStatus> ended;
};

std::string optional_text(const std::optional<int>& v) { return v ? fmt::format("Some({})", *v) : std::string("None"); }

// The readiness wait's view of this launcher: its end, as the text the caller answers with.
std::optional<std::string> ended_text(WatchState& w)
{
    std::lock_guard g(w.end_mutex);
    if (!w.ended)
        return std::nullopt;
    auto text = fmt::format("gateway launcher exited before the gateway was ready (code={} signal={})", optional_text(w.ended->code),
                            optional_text(w.ended->signal));
    if (!w.last_error_line.empty())
        text += fmt::format(": {}", w.last_error_line);
    return text;
}

void echo(const WatchState& w, std::string_view prefix, std::string_view chunk)
{
    write_stderr(fmt::format("{}{}", prefix, chunk));
    if (!w.log_path)
        return;
    // Straight to the file, without a time stamp; a failure only loses the file copy.
    int fd = ::open(w.log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, fs::PRIVATE_FILE_MODE);
    if (fd < 0)
        return;
    auto line = fmt::format("{}{}\n", prefix, chunk);
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Complete lines of the buffer, after the chunk was appended; the rest stays.
template<typename Fn>
void for_each_line(std::string& buffer, std::string_view chunk, Fn&& fn)
{
    buffer.append(chunk);
    size_t start = 0;
    while (true) {
        auto nl = buffer.find('\n', start);
        if (nl == std::string::npos)
            break;
        std::string_view line(buffer.data() + start, nl - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        fn(utf8::is_valid(line) ? line : std::string_view());
        start = nl + 1;
    }
    buffer.erase(0, start);
}

} // namespace

// The launcher gets a parent-death signal so that it cannot outlive a crashed program. That
// signal fires when the spawning *thread* ends, so every launcher is spawned from this one
// thread, which lives until the launcher's owner stops.
struct Launcher::Spawner {
    using Task = std::function<void()>;

    Result<std::unique_ptr<proc::Child>> spawn(proc::SpawnOptions options)
    {
        auto promise = std::make_shared<std::promise<Result<std::unique_ptr<proc::Child>>>>();
        auto future = promise->get_future();
        {
            std::lock_guard g(m_mutex);
            if (m_stopping)
                return fail("the launcher's spawning thread has stopped");
            if (!m_task.running()) {
                auto task = BackgroundTask::start("qv-launcher-spawn", [this](const StopToken&) { loop(); });
                if (!task)
                    return std::unexpected(task.error());
                m_task = std::move(*task);
            }
            m_queue.push_back([promise, options = std::move(options)]() mutable { promise->set_value(proc::spawn(std::move(options))); });
        }
        m_cv.notify_one();
        return future.get();
    }

    // Ends the thread once the queued spawns have run.
    bool stop(std::chrono::milliseconds deadline)
    {
        {
            std::lock_guard g(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_one();
        return m_task.stop(deadline);
    }

private:
    void loop()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_queue;
    bool m_stopping = false;
    BackgroundTask m_task;
};

std::vector<std::string> scan_stderr_for_qv401(std::string& buffer, std::string_view chunk)
{
    std::vector<std::string> payloads;
    for_each_line(buffer, chunk, [&](std::string_view line) {
        if (line.size() <= 9 || !line.starts_with("[QV-401] ") || !line.ends_with('}'))
            return;
        auto payload = std::string(text::first_chars(line.substr(9), 200));
        write_stderr(fmt::format("{} QV-401 marker received from VORA plugin (payload: {}); NOT triggering silent_relogin "
                                 "(Lesson 1146) — user must re-login manually\n",
                                 "[quorvane][launcher]", payload));
        payloads.push_back(std::move(payload));
    });
    return payloads;
}

std::optional<std::string> scan_stdout_for_vora_401(std::string& buffer, std::string_view chunk, std::atomic<uint64_t>& last_fire,
                                                    uint64_t now_ms)
{
    std::optional<std::string> found;
    for_each_line(buffer, chunk, [&](std::string_view line) {
        if (line.find("[model-fetch] response") == std::string_view::npos || line.find("provider=vora") == std::string_view::npos ||
            line.find("status=401") == std::string_view::npos)
            return;
        uint64_t last = last_fire.load();
        if (static_cast<int64_t>(now_ms - last) < static_cast<int64_t>(VORA_401_COOLDOWN_MS))
            return;
        if (!last_fire.compare_exchange_strong(last, now_ms))
            return;
        found = std::string(line);
    });
    return found;
}

void run_401_relogin_worker(AppState& state, credential_store::CredentialStore& credentials, account::GatewaySide& gateway,
                            const std::string& line, Clock& clock)
{
    auto cut = text::first_chars(line, 200);
    log_to_file(fmt::format("VORA 401 detected on stdout; firing silent_relogin (line: {})", cut));
    write_stderr(fmt::format("[quorvane][launcher] VORA 401 detected on stdout; firing silent_relogin (line: {})\n", cut));
    log_to_file("VORA 401 detector: entering silent_relogin()");
    auto relogin = settings().silent_relogin;
    auto outcome = relogin ? relogin(state) : account::silent_relogin(state, credentials, gateway, clock);
    if (!outcome) {
        write_stderr(fmt::format("[quorvane][launcher] silent_relogin failed: {}; user must log in manually\n", outcome.error().message));
        log_to_file(fmt::format("VORA 401 detector: silent_relogin failed: {}", outcome.error().message));
    } else if (!*outcome) {
        write_stderr("[quorvane][launcher] silent_relogin returned None (no cached creds); user must log in manually\n");
        log_to_file("VORA 401 detector: silent_relogin returned None (no cached creds)");
    } else {
        const auto& info = **outcome;
        write_stderr(fmt::format("[quorvane][launcher] silent_relogin succeeded for {} (tier={}); gateway will respawn with fresh JWT\n",
                                 info.email, info.tier));
        log_to_file(fmt::format("VORA 401 detector: silent_relogin succeeded for {} (tier={})", info.email, info.tier));
    }
    log_to_file("VORA 401 detector: silent_relogin() returned, thread exiting");
}

Launcher::Launcher(AppState& state, credential_store::CredentialStore& credentials, Clock& clock)
    : m_state(state)
    , m_credentials(credentials)
    , m_clock(clock)
    , m_spawner(std::make_unique<Spawner>())
    , m_relogins(std::make_shared<TaskGroup>("qv-vora-relogin"))
{
}

Launcher::~Launcher() { (void)stop(BackgroundTask::DEFAULT_DEADLINE); }

bool Launcher::stop(std::chrono::milliseconds deadline)
{
    StopDeadline until(deadline);
    (void)m_slot->stop();
    bool ended = m_relogins->stop(until.left()).empty();
    return m_spawner->stop(until.left()) && ended;
}

Result<void> Launcher::spawn_and_wait()
{
    auto& state = m_state;
    auto s = settings();
    auto port_text = fmt::format("{}", s.port);
    write_stderr(fmt::format("[quorvane] spawning sidecar: {} --gateway-port {}\n", LAUNCHER_PROGRAM, port_text));
    log_to_file(fmt::format("spawn_launcher_and_wait: about to sidecar-spawn {} --gateway-port {}", LAUNCHER_PROGRAM, port_text));

    auto watch = std::make_shared<WatchState>();
    watch->log_path = log::log_file_path();
    watch->clock = &m_clock;
    // A state that is not shared (tests) fires no relogin.
    watch->state = state.weak_from_this();
    watch->credentials = m_credentials.weak_from_this();
    watch->relogins = m_relogins;
    watch->gateway = m_account;

    proc::SpawnOptions options;
    options.program = s.launcher_program.empty() ? shell::Shell::sidecar_path(LAUNCHER_PROGRAM).string() : s.launcher_program;
    options.args = { "--gateway-port", port_text };
    options.stdin_mode = proc::Stdio::Null;
    options.parent_death_signal = SIGTERM;
    options.on_line = [watch](proc::Stream stream, std::string line) {
        std::string chunk = std::move(line);
        chunk.push_back('\n');
        if (stream == proc::Stream::Stderr) {
            {
                std::lock_guard g(watch->err_mutex);
                (void)scan_stderr_for_qv401(watch->err_buffer, chunk);
            }
            echo(*watch, "[launcher.stderr] ", chunk);
            if (auto trimmed = text::trim_white_space(chunk); !trimmed.empty()) {
                std::lock_guard g(watch->end_mutex);
                watch->last_error_line = std::string(trimmed);
            }
            return;
        }
        std::optional<std::string> found;
        {
            std::lock_guard g(watch->out_mutex);
            found = scan_stdout_for_vora_401(watch->out_buffer, chunk, watch->last_fire, watch->clock->epoch_ms());
        }
        if (found) {
            auto state = watch->state.lock();
            auto credentials = watch->credentials.lock();
            auto relogins = watch->relogins.lock();
            auto gateway = watch->gateway.lock();
            if (state && credentials && relogins && gateway) {
                auto clock = watch->clock;
                auto started = relogins->spawn([state, credentials, gateway, clock, line = std::move(*found)](const StopToken&) {
                    run_401_relogin_worker(*state, *credentials, *gateway, line, *clock);
                });
                if (!started)
                    log_to_file(fmt::format("VORA 401 detector: could not start the relogin thread: {}", started.error().message));
            }
        }
        echo(*watch, "[launcher.stdout] ", chunk);
    };
    options.on_exit = [watch](proc::ExitStatus status) {
        auto text = fmt::format("code={} signal={}", optional_text(status.code), optional_text(status.signal));
        log_to_file(fmt::format("launcher.terminated {}", text));
        write_stderr(fmt::format("[launcher.terminated] {}\n", text));
        std::lock_guard g(watch->end_mutex);
        watch->ended = status;
    };

    auto child = m_spawner->spawn(std::move(options));
    if (!child) {
        write_stderr(fmt::format("[quorvane] sidecar spawn failed: {}\n", child.error().message));
        log_to_file(fmt::format("sidecar spawn failed: {}", child.error().message));
        return failf("sidecar spawn failed: {}", child.error().message);
    }
    m_slot->put(std::move(*child));
    return wait_for_gateway_ready(m_clock, 30s, [watch] { return ended_text(*watch); });
}

} // namespace qv::gateway_lifecycle
