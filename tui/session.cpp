#include "session.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"
#include "core/text.h"

namespace qv::tui {

Result<Options> parse_args(const std::vector<std::string>& args)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&](const char* name) -> Result<std::string> {
            if (i + 1 >= args.size())
                return failf("{} needs a value", name);
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "-V" || a == "--version") {
            o.version = true;
        } else if (a == "--session-file") {
            o.session_file = TRY(value("--session-file"));
        } else if (a == "--vora-base") {
            o.vora_base = TRY(value("--vora-base"));
        } else if (a == "--log-level") {
            auto level = TRY(value("--log-level"));
            auto lower = text::ascii_lower(level);
            if (lower != "info" && lower != "warn" && lower != "debug" && lower != "error" && lower != "silent")
                return failf("unknown log level: {}", level);
        } else {
            return failf("unknown arg: {}", a);
        }
    }
    return o;
}

std::string help_text()
{
    return fmt::format(R"({0} {1} — Quorvane TUI for VORA modules

USAGE:
  {0} [OPTIONS]

DESCRIPTION:
  qv-terminal is the keyboard-driven TUI for running VORA modules
  from your terminal. It shares installed modules with the
  desktop app and the `qvane` CLI, so anything you install shows up
  here too. Ideal for power users who want a single keystroke (Enter,
  q, Tab) to fire a tool.

FIRST TIME:
  1. Log in to the desktop app (or `qvane login`).
  2. Install a module:  qvane marketplace install firecrawl
  3. Re-run `{0}` to see your tools here.

OPTIONS:
  --vora-base <URL>      VORA server URL (default: {2})
  --session-file <PATH>  Path to session.json (default: XDG data dir)
  --log-level <LVL>      info|debug|silent (default: info)
  -h, --help             Show this help
  -V, --version          Show version

KEYS (in-app):
  ↑/↓ or j/k     navigate lists
  Tab / Shift+Tab  next/prev form field
  Enter          submit form / open tool
  Esc            cancel / back to toolbar
  ?              toggle help overlay (F1 inside a form)
  q              quit (inside a form, q and ? are typed as text)
  Ctrl+C         quit from any screen
  (a = add-tool stub; lands in v0.2.0)

EXAMPLES:
  # launch the TUI against the production VORA:
  {0}

  # launch against a local VORA dev server:
  {0} --vora-base http://localhost:8000

  # verbose logging for debugging:
  {0} --log-level debug

SEE ALSO:
  qvane(1)         headless CLI companion
  qvane-marketplace  install/uninstall modules
  docs/qv-module-driven-surfaces-2026-09.md  the spec
)",
        PROGRAM, VERSION, qv::cloud::DEFAULT_VORA_BASE_URL);
}

std::string version_line()
{
    return fmt::format("{} {}\n", PROGRAM, VERSION);
}

std::string banner()
{
    std::string rule;
    for (int i = 0; i < 29; ++i)
        rule += "─";
    return fmt::format("\n   🧭  Welcome to Quorvane TUI {}\n       {}\n       Re-uses your desktop app login.\n"
                       "       Run the desktop app first if you haven't.\n\n",
        VERSION, rule);
}

std::string session_file_path(const Options& options)
{
    if (options.session_file)
        return *options.session_file;
    if (auto xdg = env::get("XDG_DATA_HOME"))
        return xdg->empty() ? std::string("brenmoor/session.json") : fmt::format("{}/brenmoor/session.json", *xdg);
    if (auto home = env::get("HOME"))
        return fmt::format("{}/.local/share/brenmoor/session.json", *home);
    return "./brenmoor/session.json";
}

namespace {

// The value of the first present key, when it is a string.
std::optional<std::string> first_text(const Json& doc, std::initializer_list<const char*> keys)
{
    if (!doc.is_object())
        return std::nullopt;
    for (const char* k : keys) {
        auto it = doc.find(k);
        if (it == doc.end())
            continue;
        if (it->is_string())
            return it->get<std::string>();
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

Result<Session> session_from_json(const Json& doc)
{
    Session s;
    auto token = first_text(doc, { "token", "jwt", "access_token" });
    if (!token)
        return fail("session file has no token field");
    s.token = std::move(*token);
    s.base_url = first_text(doc, { "vora_base", "api_base", "base_url" }).value_or(std::string(qv::cloud::DEFAULT_VORA_BASE_URL));
    s.email = first_text(doc, { "email", "user_email" }).value_or("unknown");
    return s;
}

Result<Session> read_session(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failf("could not read session file {}: {}", path, text::os_error(errno));
    std::string data;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return failf("could not read session file {}: {}", path, text::os_error(err));
        }
        if (n == 0)
            break;
        data.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    auto doc = parse_json(data);
    if (!doc)
        return failf("session file is not JSON: {}", doc.error().message);
    return session_from_json(*doc);
}

} // namespace qv::tui
