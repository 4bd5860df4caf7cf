#include "pair_program.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shell_config/shell_config.h"
#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/decimal.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "pairing/identity.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"

extern char** environ;

namespace qv::pair {
namespace {

constexpr const char* PREFIX = "[quorvane-pair] ";
constexpr const char* LISTEN_FD_VAR = "QUORVANE_PAIR_LISTEN_FD";
// Phones may pair for this long after start; the route takes no credential.
constexpr std::chrono::minutes PAIRING_OPEN_FOR { 5 };

void say(const std::string& text) { std::cerr << PREFIX << text << '\n' << std::flush; }

std::string with_usage_hint(const std::string& text) { return text + "\n\nRun with --help for usage."; }

std::string bad_port(std::string_view v)
{
    return fmt::format("--port value '{}' is not a valid integer in 1024-65535 (use 0 for OS-assigned)", v);
}

std::optional<std::filesystem::path> user_data_dir()
{
    if (auto x = env::get("XDG_DATA_HOME"); x && !x->empty() && x->front() == '/')
        return std::filesystem::path(*x);
    if (auto home = env::get("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

// The pid file must be a regular file of ours with one link: never a planted link, device
// or someone else's file.
int open_pid_file(const std::string& path, std::string& why)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
        ::close(fd);
        why = "not a regular file owned by this user with a single link";
        return -1;
    }
    return fd;
}

void remove_own_pid_file()
{
    std::string path = pid_file_path();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    char buf[32] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    struct stat st {};
    bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    ::close(fd);
    if (ours && n > 0 && std::string(buf, static_cast<size_t>(n)) == fmt::format("{}\n", ::getpid()))
        ::unlink(path.c_str());
}

int detach_and_write_pidfile(int listen_fd, const std::vector<std::string>& args)
{
    auto exe = proc::current_exe();
    if (!exe) {
        say(fmt::format("current_exe failed: {}", std::strerror(errno ? errno : ENOENT)));
        return 1;
    }
    std::string pid_path = pid_file_path();
    std::string why;
    // Checked before the child starts, so a refused pid file leaves no unrecorded child.
    int pid_fd = open_pid_file(pid_path, why);
    if (pid_fd < 0) {
        say(fmt::format("failed to write {}: {}", pid_path, why));
        return 1;
    }
    std::vector<std::string> argv_s { exe->string(), "--child-of-detach" };
    for (const auto& a : args)
        if (a != "--detach")
            argv_s.push_back(a);
    auto envs = env::child_environment({ { LISTEN_FD_VAR, std::to_string(listen_fd) } });
    std::vector<char*> argv_p, env_p;
    for (auto& a : argv_s)
        argv_p.push_back(a.data());
    argv_p.push_back(nullptr);
    for (auto& e : envs)
        env_p.push_back(e.data());
    env_p.push_back(nullptr);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = ::fork();
    if (pid < 0) {
        say(fmt::format("failed to spawn detached child: {}", std::strerror(errno)));
        ::close(pid_fd);
        return 1;
    }
    if (pid == 0) {
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        // The listening socket goes on to the child; everything else stays close-on-exec.
        ::fcntl(listen_fd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv_p[0], argv_p.data(), env_p.data());
        ::_exit(127);
    }
    if (null_fd >= 0)
        ::close(null_fd);
    (void)!::ftruncate(pid_fd, 0);
    std::string content = fmt::format("{}\n", pid);
    (void)!::write(pid_fd, content.data(), content.size());
    ::close(pid_fd);
    return 0;
}

} // namespace

std::string pid_file_path()
{
    if (auto p = env::get("QUORVANE_PAIR_PID_FILE"); p && !p->empty())
        return *p;
    return DEFAULT_PID_FILE;
}

std::string version_line() { return fmt::format("quorvane-pair {}", shell_config::VERSION); }

std::string help_text()
{
    const std::vector<std::string> lines {
        fmt::format("quorvane-pair {} \xE2\x80\x94 headless pairing server for QV Mobile testing", shell_config::VERSION),
        "",
        "Usage: quorvane-pair [OPTIONS]",
        "",
        "Options:",
        "--port <N>                Pairing HTTP server port",
        "(default 0 = OS-assigned, or $QUORVANE_PAIR_PORT)",
        "--bind <mode>             Bind mode: loopback|lan|tailnet",
        "(default loopback; mirrors quorvane-launcher)",
        "--identity-file <path>    Override the pairing identity file location",
        "(default: same path the GUI uses, XDG-aware)",
        "--ephemeral-identity      Generate an in-memory identity, do not write to disk",
        "--foreground              Block in foreground; log to stdout (default)",
        fmt::format("--detach                  Detach from terminal, write PID to {}", DEFAULT_PID_FILE),
        "(Unix only)",
        "--print-info              Print a one-line JSON summary of the bound port,",
        "keypair path, public key, and start time to stdout",
        "--log-level <level>       silent|info|debug (default info)",
        "-h, --help                Print this help",
        "-V, --version             Print version",
        "",
        "On startup:",
        "1. Initialize pairing_commands (X25519 keypair if not already on disk)",
        "2. Bind the pairing HTTP server on <bind>:<port>",
        "3. Print the heartbeat URL + bound port + instance_id to stdout",
        "4. Start the heartbeat loop (existing pairing_heartbeat)",
        "5. Block (or detach)",
        "",
        "Exit codes:",
        "0  clean shutdown (SIGINT / SIGTERM)",
        "1  CLI parse error (bad --port, unknown flag, etc.)",
        "2  bind / listen failure (port in use, no permission, etc.)",
        "3  identity load/save failure (corrupt file, permission denied)",
    };
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out + "\n";
}

std::optional<uint16_t> parse_port(std::string_view text)
{
    auto parsed = text::parse_decimal<uint64_t>(text, false);
    if (!parsed)
        return std::nullopt;
    uint64_t n = *parsed;
    if (n != 0 && (n < 1024 || n > 65535))
        return std::nullopt;
    return static_cast<uint16_t>(n);
}

ParseOutcome parse_args_from(const std::vector<std::string>& args)
{
    PairOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        if (a == "-h" || a == "--help")
            return EarlyExit::Help;
        if (a == "-V" || a == "--version")
            return EarlyExit::Version;
        if (a == "--port" || a == "--bind" || a == "--identity-file" || a == "--log-level") {
            auto v = value();
            if (!v)
                return CliError { with_usage_hint(fmt::format("flag {} requires a value", a)) };
            if (a == "--port") {
                auto p = parse_port(*v);
                if (!p)
                    return CliError { bad_port(*v) };
                o.port = *p;
                o.port_given = true;
            } else if (a == "--bind") {
                if (*v == "loopback")
                    o.bind = BindMode::Loopback;
                else if (*v == "lan")
                    o.bind = BindMode::Lan;
                else if (*v == "tailnet")
                    o.bind = BindMode::Tailnet;
                else
                    return CliError { fmt::format("--bind value '{}' is not recognized (use loopback|lan|tailnet)", *v) };
            } else if (a == "--identity-file") {
                o.identity_file = std::filesystem::path(*v);
            } else if (*v != "silent" && *v != "info" && *v != "debug") {
                return CliError { fmt::format("--log-level value '{}' is not recognized (use silent|info|debug)", *v) };
            }
        } else if (a == "--ephemeral-identity") {
            o.ephemeral_identity = true;
        } else if (a == "--foreground") {
            o.detach = false;
        } else if (a == "--detach") {
            o.detach = true;
        } else if (a == "--print-info") {
            o.print_info = true;
        } else if (a == "--child-of-detach") {
            o.child_of_detach = true;
        } else {
            return CliError { with_usage_hint(fmt::format("unknown flag: {}", a)) };
        }
    }
    if (o.identity_file && o.ephemeral_identity)
        return CliError { "--identity-file and --ephemeral-identity are mutually exclusive" };
    if (!o.port_given) {
        auto v = env::get("QUORVANE_PAIR_PORT");
        if (v && utf8::is_valid(*v) && !text::trim_white_space(*v).empty()) {
            auto p = parse_port(*v);
            if (!p)
                return CliError { bad_port(*v) };
            o.port = *p;
        }
    }
    return o;
}

int run_pair(int argc, char** argv)
{
    // Blocked before any thread starts, so every thread inherits it and the main thread
    // alone takes SIGINT and SIGTERM (and ends cleanly).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = parse_args_from(args);
    if (auto* early = std::get_if<EarlyExit>(&parsed)) {
        if (*early == EarlyExit::Help)
            std::cerr << help_text() << std::flush;
        else
            std::cout << version_line() << '\n' << std::flush;
        return 0;
    }
    if (auto* err = std::get_if<CliError>(&parsed)) {
        say(err->text);
        return 1;
    }
    PairOptions opt = std::get<PairOptions>(parsed);
    Clock& clock = system_clock();
    bool child = opt.child_of_detach;
    for (int i = 0; i < argc; ++i)
        child = child || std::string_view(argv[i]) == "--child-of-detach";

    // Identity for the info line; the file is created when missing.
    std::optional<std::filesystem::path> path;
    pairing::Identity identity;
    if (opt.ephemeral_identity) {
        auto made = pairing::generate_in_memory_identity(pairing::now_unix(clock));
        if (!made) {
            say(fmt::format("identity error: {}", made.error().message));
            return 3;
        }
        identity = std::move(*made);
    } else {
        if (opt.identity_file) {
            path = *opt.identity_file;
        } else {
            auto base = user_data_dir();
            if (!base) {
                say("could not determine user data dir (XDG_DATA_HOME unset?)");
                return 3;
            }
            path = *base / std::string(shell_config::IDENTIFIER) / "pairing" / "identity.json";
        }
        auto loaded = pairing::load_identity_from(*path);
        if (!loaded) {
            say(fmt::format("identity error: {}", loaded.error().message));
            return 3;
        }
        if (*loaded) {
            identity = std::move(**loaded);
        } else {
            auto made = pairing::generate_in_memory_identity(pairing::now_unix(clock));
            auto saved = made ? (opt.identity_file ? pairing::save_identity_to(*path, *made)
                                                   : pairing::save_identity(path->parent_path().parent_path(), *made))
                              : Result<void>(std::unexpected(made.error()));
            if (!saved) {
                say(fmt::format("identity error: {}", saved.error().message));
                return 3;
            }
            identity = std::move(*made);
        }
    }
    crypto::wipe(identity.desktop_secret_key);

    auto commands = pairing::build_pairing_state(clock);
    if (path) {
        // The file named on the command line (or the default one) is the one restored and
        // registered.
        auto restored = pairing::restore_identity_file(*commands, *path);
        if (!restored) {
            say(fmt::format("restore_identity failed: {}", restored.error().message));
            return 3;
        }
        auto registered = pairing::register_desktop_self_at(*commands, *path, "", !opt.identity_file);
        if (!registered)
            say(fmt::format("register_desktop_self failed: {} (is VORA_API_KEY set? did you log in via the GUI?)",
                            registered.error().message));
    }

    if (opt.bind == BindMode::Lan) {
        say("--bind lan is not yet implemented in quorvane-pair v0.0.1. Looking up the local network address is not "
            "wired up yet; please use --bind loopback (the default) until it is. Tracked in the Week 2.5+ backlog.");
        return 2;
    }
    if (opt.bind == BindMode::Tailnet) {
        say("--bind tailnet is not yet implemented in quorvane-pair v0.0.1. Tailscale state-file parsing is a "
            "follow-up. Please use --bind loopback (the default) for now.");
        return 2;
    }

    pairing::ServerOptions sopt;
    if (child) {
        if (auto fd = env::get(LISTEN_FD_VAR)) {
            int n = -1;
            auto [end, ec] = std::from_chars(fd->data(), fd->data() + fd->size(), n);
            if (ec == std::errc() && end == fd->data() + fd->size() && n > 2)
                sopt.adopt_listener_fd = n;
        }
        env::unset(LISTEN_FD_VAR);
    }
    commands->window.keep_open(PAIRING_OPEN_FOR, false);
    auto server = pairing::start_server(opt.port, commands, pairing::BindAddress { "127.0.0.1", opt.port }, sopt);
    if (!server) {
        say(fmt::format("failed to start pairing server: {}", server.error().message));
        return 2;
    }

    if (opt.print_info) {
        Json info { { "fingerprint", identity.fingerprint },
                    { "identity_path", path ? path->string() : std::string("(ephemeral)") },
                    { "port", (*server)->bound_port() },
                    { "public_key", identity.desktop_pubkey_b64 },
                    { "started_at_unix", pairing::now_unix(clock) } };
        std::cout << dump_compact(info) << '\n' << std::flush;
    }

    if (opt.detach && !child) {
        int fd = pairing::release_listener(**server);
        int r = detach_and_write_pidfile(fd, args);
        if (fd >= 0)
            ::close(fd);
        return r == 0 ? 0 : 1;
    }

    for (;;) {
        timespec wait { 0, 200 * 1000 * 1000 };
        int sig = ::sigtimedwait(&stop_signals, nullptr, &wait);
        if (sig == SIGINT || sig == SIGTERM || !(*server)->is_running())
            break;
    }
    pairing::stop_server(**server);
    if (child)
        remove_own_pid_file();
    return 0;
}

} // namespace qv::pair
