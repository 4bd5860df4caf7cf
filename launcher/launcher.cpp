#include "launcher.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/resources.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace qv::launcher {
namespace {

constexpr std::string_view PREFIX = "[quorvane-launcher] ";
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(150);

void say(std::string_view text) { log::console_line(fmt::format("{}{}", PREFIX, text)); }

void print_usage()
{
    auto text = usage_text();
    // One write, so that the text is not interleaved with the gateway's lines.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string shown(const fs::path& p) { return utf8::lossy(p.string()); }

bool is_file(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<std::string> valid_text_env(std::string_view name)
{
    auto v = env::get(name);
    if (v && utf8::is_valid(*v))
        return v;
    return std::nullopt;
}

// The gateway runs with the resources folder as its working directory, so every path handed
// to it must not depend on ours.
fs::path absolute_of(const fs::path& p)
{
    std::error_code ec;
    auto a = fs::absolute(p, ec);
    return ec ? p : a;
}

LauncherError missing(std::string what)
{
    return LauncherError { LauncherError::Kind::MissingResource, std::move(what) };
}

} // namespace

std::string LauncherError::message() const
{
    switch (kind) {
    case Kind::InvalidPort:
        return fmt::format("--gateway-port value is not a valid integer in the range {}-{}", MIN_PORT, MAX_PORT);
    case Kind::MissingPort:
        return "--gateway-port <N> is required";
    case Kind::MissingResource:
        return "bundle is missing required resource: " + resource;
    case Kind::GatewayExited:
        return fmt::format("node didideza exited {}", code);
    }
    return {};
}

int LauncherError::exit_code() const
{
    if (kind == Kind::GatewayExited && code >= 0 && code <= 255)
        return code;
    return 1;
}

std::optional<uint16_t> parse_port(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt; // overflow
    if (value < MIN_PORT || value > MAX_PORT)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

ParseResult parse_args(const std::vector<std::string>& argv)
{
    ParseResult r;
    // Arguments that are not valid text are refused like unknown ones.
    auto refuse = [&](const std::string& a) {
        r.unknown = utf8::lossy(a);
        return r;
    };
    for (size_t i = 0; i < argv.size(); ++i) {
        const auto& a = argv[i];
        if (!utf8::is_valid(a))
            return refuse(a);
        bool has_value = i + 1 < argv.size();
        bool value_flag = a == "--gateway-port" || a == "--bind" || a == "--auth" || a == "--log-level";
        if (value_flag && has_value && !utf8::is_valid(argv[i + 1]))
            return refuse(argv[i + 1]);
        if (a == "--gateway-port") {
            if (!has_value) {
                r.error = LauncherError { LauncherError::Kind::MissingPort };
                return r;
            }
            auto port = parse_port(argv[++i]);
            if (!port) {
                r.error = LauncherError { LauncherError::Kind::InvalidPort };
                return r;
            }
            r.args.gateway_port = port;
        } else if (a == "--bind") {
            r.args.bind = has_value ? argv[++i] : "loopback";
        } else if (a == "--auth") {
            r.args.auth = has_value ? argv[++i] : "none";
        } else if (a == "--log-level") {
            r.args.log_level = has_value ? argv[++i] : "info";
        } else if (a == "-h" || a == "--help") {
            r.help = true;
            return r;
        } else {
            r.unknown = a;
            return r;
        }
    }
    if (!r.args.gateway_port)
        r.error = LauncherError { LauncherError::Kind::MissingPort };
    return r;
}

std::string usage_text()
{
    return fmt::format("quorvane-launcher \u2014 boots DidiDeza gateway from bundled resources.\n"
                       "\n"
                       "Usage:\n"
                       "  quorvane-launcher --gateway-port <N> [--bind <mode>] [--auth <mode>] [--log-level <lvl>]\n"
                       "\n"
                       "Flags:\n"
                       "  --gateway-port <N>          Port the gateway will listen on ({}-{})\n"
                       "  --bind  loopback|lan|tailnet  default: loopback\n"
                       "  --auth  none|token|password   default: none\n"
                       "  --log-level silent|info|debug  default: info\n"
                       "\n"
                       "Exit codes:\n"
                       "  0  clean shutdown (gateway exited 0)\n"
                       "  1  launcher-side error (bad args, missing bundle)\n"
                       "  N  gateway exit code propagated\n",
                       MIN_PORT, MAX_PORT);
}

std::string default_didideza_state_dir()
{
    if (auto home = paths::home())
        return *home + "/.quorvane";
    return "quorvane";
}

std::optional<fs::path> find_resources_dir(const std::optional<fs::path>& exe)
{
    if (auto dir = valid_text_env(RESOURCES_DIR_ENV); dir && is_dir(*dir))
        return absolute_of(*dir);
    if (!exe)
        return std::nullopt;
    auto exe_dir = exe->parent_path();
    if (is_file(exe_dir / GATEWAY_SCRIPT))
        return exe_dir;
    if (auto up = exe_dir / ".." / "resources"; is_dir(up) && is_file(up / GATEWAY_SCRIPT))
        return up;
    for (auto a = exe_dir; !a.empty(); a = a.parent_path()) {
        if (is_file(a / "resources" / GATEWAY_SCRIPT))
            return a / "resources";
        if (a == a.parent_path())
            break;
    }
    return std::nullopt;
}

std::optional<fs::path> find_node(const fs::path& resources)
{
    std::vector<fs::path> candidates { resources / "node", resources / "node" / "bin" / "node" };
    if (auto bin = valid_text_env("QV_NODE_BIN"))
        candidates.emplace_back(*bin);
    if (auto path = env::get("PATH")) {
        size_t start = 0;
        while (start <= path->size()) {
            size_t end = path->find(':', start);
            if (end == std::string::npos)
                end = path->size();
            candidates.push_back(fs::path(path->substr(start, end - start)) / "node");
            start = end + 1;
        }
    }
    for (const auto& c : candidates)
        if (is_file(c))
            return absolute_of(c);
    return std::nullopt;
}

GatewayCommand gateway_command(const Args& args, const fs::path& node, const fs::path& resources)
{
    auto state_dir = default_didideza_state_dir();
    std::map<std::string, std::string> overrides {
        { "DIDIDEZA_STATE_DIR", state_dir },
        { "DIDIDEZA_CONFIG_PATH", state_dir + "/chat.json" },
        { "NODE_PATH", (resources / "node_modules").string() },
        { "DIDIDEZA_NO_AUTO_UPDATE", "1" },
    };
    if (!args.log_level.empty())
        overrides["DIDIDEZA_LOG_LEVEL"] = args.log_level;
    GatewayCommand cmd;
    cmd.program = node.string();
    cmd.args = {
        (resources / GATEWAY_SCRIPT).string(),
        "gateway",
        "--port",
        std::to_string(args.gateway_port.value_or(0)),
        "--bind",
        args.bind,
        "--auth",
        args.auth,
        "--allow-unconfigured",
    };
    cmd.env = env::child_environment(overrides);
    cmd.cwd = resources;
    return cmd;
}

namespace {

std::optional<LauncherError> run(const Args& args)
{
    auto resources = find_resources_dir(proc::current_exe());
    if (!resources)
        return missing("could not locate resources directory (looked for quorvane-gateway.mjs)");
    auto node = find_node(*resources);
    if (!node)
        return missing("node binary (expected resources/node or resources/node/bin/node, or $PATH for dev)");
    if (!is_file(*resources / GATEWAY_SCRIPT))
        return missing("quorvane-gateway.mjs");
    if (!is_file(*resources / "package.json"))
        return missing("package.json (with didideza deps)");
    if (!is_dir(*resources / "node_modules"))
        return missing("node_modules/ (didideza dependencies)");

    say(fmt::format("booting gateway on port {} (bind={}, auth={})", *args.gateway_port, args.bind, args.auth));
    say(fmt::format("node={} resources={}", shown(*node), shown(*resources)));

    auto cmd = gateway_command(args, *node, *resources);
    proc::SpawnOptions o;
    o.program = cmd.program;
    o.args = std::move(cmd.args);
    o.env = std::move(cmd.env);
    o.cwd = cmd.cwd;
    o.stdin_mode = proc::Stdio::Null;
    o.stdout_mode = proc::Stdio::Inherit;
    o.stderr_mode = proc::Stdio::Inherit;
    // Same group as the launcher: whoever kills the launcher's group stops the gateway too.
    o.new_process_group = false;
    // The gateway holds the user's token: it must not outlive the launcher.
    o.parent_death_signal = SIGTERM;
    auto child = proc::spawn(std::move(o));
    if (!child) {
        say("spawn failed: " + child.error().message);
        return missing("node didideza spawn");
    }
    say(fmt::format("node didideza pid={}", (*child)->pid()));

    for (;;) {
        auto st = (*child)->try_wait();
        if (!st) {
            say("try_wait failed: " + st.error().message);
            return LauncherError { LauncherError::Kind::GatewayExited, {}, 1 };
        }
        if (!*st) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        const auto& status = **st;
        if (status.code && *status.code == 0)
            return std::nullopt;
        return LauncherError { LauncherError::Kind::GatewayExited, {}, status.code.value_or(1) };
    }
}

} // namespace

int main(const std::vector<std::string>& argv)
{
    say(VERSION_LINE);
    auto parsed = parse_args(argv);
    if (parsed.unknown) {
        say("unknown arg: " + *parsed.unknown);
        print_usage();
        return 1;
    }
    if (parsed.help) {
        print_usage();
        return 0;
    }
    if (parsed.error) {
        say(parsed.error->message());
        print_usage();
        return 1;
    }
    if (auto err = run(parsed.args)) {
        say(err->message());
        return err->exit_code();
    }
    return 0;
}

} // namespace qv::launcher
