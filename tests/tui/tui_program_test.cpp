// The real quorvane-terminal: its command line and session-file errors, the module load
// against the fake cloud, the program under tmux (screens, keys, a tool run, resize,
// signals) and the exact set-up and tear-down bytes through a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "app.h"
#include "core/process.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "terminal.h"

using namespace std::chrono_literals;
using namespace qv;
using qv::testing::FakeCloud;
using qv::testing::Reply;

namespace {

// Distinctive, so finding it in a screen capture, a command line or raw terminal bytes means the
// program leaked it.
constexpr const char* TOKEN = "tok-never-shown-4f2a9c";
constexpr const char* HINT = "hint: log in to the Quorvane desktop app first, or set --session-file\n";

std::string program()
{
    return qv::testing::program("quorvane-terminal").string();
}

void write_file(const std::filesystem::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// Two modules with three tools: forecast has a text, a number and a boolean field, now has an
// empty form, and add has no form_schema. The space and slash in the first module_id make the run
// URL need percent-encoding.
nlohmann::json modules_reply()
{
    return nlohmann::json::parse(R"({"modules":[
      {"module_id":"weather tools/2","name":"weather","client_manifest":{"tools":[
        {"name":"forecast","description":"Forecast for a city","form_schema":{"type":"object","required":["city"],
          "properties":{"city":{"type":"string","title":"City","minLength":2},
                        "days":{"type":"integer","default":3,"minimum":1,"maximum":10},
                        "metric":{"type":"boolean","default":true}}}},
        {"name":"now","description":"Current weather","form_schema":{"type":"object","properties":{}}}]}},
      {"module_id":"notes","name":"notes","client_manifest":{"tools":[{"name":"add","description":"Add a note"}]}}]})");
}

// A run that gives no result is recorded as a test failure and yields an empty Output, so the
// caller carries on with its own checks.
proc::Output run(std::vector<std::string> args, std::vector<std::string> env, std::filesystem::path cwd = "/")
{
    proc::SpawnOptions o;
    o.program = program();
    o.args = std::move(args);
    o.env = std::move(env);
    o.cwd = std::move(cwd);
    auto out = proc::run_capture(o, 20s);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? *out : proc::Output {};
}

} // namespace

TEST(TerminalProgram, CommandLineAndSessionFileErrors)
{
    qv::testing::TempDir dir("qv-tui");
    write_file(dir / "bad.json", "{not json");
    write_file(dir / "null.json", R"({"token":null,"jwt":"j"})");
    write_file(dir / "array.json", R"(["token"])");
    std::filesystem::create_directories(dir / "adir");
    auto path = [&](const char* n) { return (dir / n).string(); };
    std::vector<std::string> env { "HOME=" + dir.path().string(), "LANG=C.UTF-8" };

    // Stdout is matched by prefix since the help text goes on after USAGE:, while stderr must
    // match exactly. Two cases combine arguments: -V with -h prints the help, and an unknown
    // argument after --help still ends with code 2.
    struct Case {
        std::vector<std::string> args;
        std::string out_prefix;
        std::string err;
        int code;
    } cases[] = {
        { { "--version" }, "quorvane-terminal 1.2.0-di57.44\n", "", 0 },
        { { "-V", "-h" }, "quorvane-terminal 1.2.0-di57.44 — Quorvane TUI for VORA modules\n\nUSAGE:", "", 0 },
        { { "--help", "--bogus" }, "", "error: unknown arg: --bogus\n(run with --help for usage)\n", 2 },
        { { "--log-level", "verbose" }, "", "error: unknown log level: verbose\n(run with --help for usage)\n", 2 },
        { { "--log-level" }, "", "error: --log-level needs a value\n(run with --help for usage)\n", 2 },
        { { "--session-file=x" }, "", "error: unknown arg: --session-file=x\n(run with --help for usage)\n", 2 },
        { { "--session-file", path("missing.json") }, "",
            "error: could not read session file " + path("missing.json") + ": No such file or directory (os error 2)\n" + HINT, 2 },
        { { "--session-file", path("adir") }, "",
            "error: could not read session file " + path("adir") + ": Is a directory (os error 21)\n" + HINT, 2 },
        { { "--session-file", path("null.json") }, "", std::string("error: session file has no token field\n") + HINT, 2 },
        { { "--session-file", path("array.json"), "--vora-base", "http://x" }, "",
            std::string("error: session file has no token field\n") + HINT, 2 },
        { {}, "", "error: could not read session file " + dir.path().string()
                + "/.local/share/brenmoor/session.json: No such file or directory (os error 2)\n" + HINT, 2 },
    };
    for (const auto& c : cases) {
        auto out = run(c.args, env);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(out.status.code, c.code) << what;
        EXPECT_TRUE(out.stdout_text.starts_with(c.out_prefix)) << what << ": " << out.stdout_text;
        // Any string starts with an empty prefix, so for the error cases the check above proves
        // nothing about stdout.
        if (c.out_prefix.empty()) {
            EXPECT_EQ(out.stdout_text, "") << what;
        }
        EXPECT_EQ(out.stderr_text, c.err) << what;
    }
    // Kept out of the table because the parser's own message sits in the middle of stderr; just
    // the start and the end are fixed.
    auto bad = run({ "--session-file", path("bad.json") }, env);
    EXPECT_EQ(bad.status.code, 2);
    EXPECT_TRUE(bad.stderr_text.starts_with("error: session file is not JSON: ")) << bad.stderr_text;
    EXPECT_TRUE(bad.stderr_text.ends_with(HINT));
    // An empty XDG_DATA_HOME means the relative path under the working directory.
    auto xdg = run({}, { "XDG_DATA_HOME=", "HOME=/nonexistent" }, dir.path());
    // HOME points elsewhere, so a fallback to it would show /nonexistent in this path.
    EXPECT_EQ(xdg.stderr_text,
        std::string("error: could not read session file brenmoor/session.json: No such file or directory (os error 2)\n") + HINT);
}

// Calls load_modules inside the test process, without a terminal, and reads the outcome from App:
// the screen stays Welcome, the module list stays empty and the status carries the reason.
TEST(TerminalProgram, ModuleLoadFailuresShowOnTheWelcomeScreen)
{
    FakeCloud cloud;
    auto url = cloud.base_url() + "/v1/modules/installed";
    // Matched by prefix because some messages end in details that vary. An empty module list is a
    // valid reply but still leaves the user on Welcome.
    struct Case {
        Reply reply;
        std::string status_prefix;
    } cases[] = {
        { Reply::json(401, { { "error", "no" } }), "Could not load installed modules: GET " + url + " failed: HTTP status 401 Unauthorized" },
        { Reply::json(500, { { "error", "boom" } }), "Could not load installed modules: GET " + url + " failed: HTTP status 500 Internal Server Error" },
        { Reply::text(200, "<html>"), "Could not load installed modules: GET " + url + " returned non-JSON: " },
        { Reply::json(200, { { "modules", { { { "name", "x" }, { "client_manifest", {} } } } } }),
            "Could not load installed modules: installed modules: missing field `module_id`" },
        { Reply::json(200, { { "modules", nlohmann::json::array() } }), "No installed modules." },
        { Reply::redirect(302, cloud.base_url() + "/elsewhere"), "Could not load installed modules: GET " + url + " returned non-JSON: " },
        { Reply::hang(), "Could not load installed modules: GET " + url + " failed: " },
    };
    for (auto& c : cases) {
        cloud.enqueue("GET", "/v1/modules/installed", c.reply);
        tui::App app(tui::Session { TOKEN, cloud.base_url(), "me@x" }, qv::system_clock());
        tui::load_modules(app);
        EXPECT_EQ(app.screen, tui::Screen::Welcome) << c.status_prefix;
        EXPECT_TRUE(app.status.starts_with(c.status_prefix)) << app.status;
        EXPECT_TRUE(app.modules.empty());
    }
    // The redirect was not followed and every request carried the bearer token.
    EXPECT_EQ(cloud.count("GET", "/elsewhere"), 0u);
    for (const auto& r : cloud.requests("GET", "/v1/modules/installed"))
        EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + TOKEN);
}

namespace {

// A tmux server of its own, so parallel tests never share one.
class Tmux {
public:
    // The process id separates test processes and the counter separates instances within one, as
    // in qv-tui-1234-0 and qv-tui-1234-1.
    Tmux()
        : m_socket(fmt::format("qv-tui-{}-{}", ::getpid(), s_count++))
    {
        // remain-on-exit keeps the pane after its shell ends. Without it the session would close
        // with its last pane, and the mode queries made after the program quits would find
        // nothing.
        write_file(m_dir / "tmux.conf", "set -g remain-on-exit on\nset -g default-terminal tmux-256color\n");
    }
    // The body runs before m_dir is destroyed, so the configuration file named in the command
    // still exists.
    ~Tmux() { tmux({ "kill-server" }); }

    // The other methods reach tmux through here. A failed call gives an empty string rather than a
    // test failure, so it shows up as missing text in the caller's check.
    std::string tmux(std::vector<std::string> args) const
    {
        proc::SpawnOptions o;
        o.program = "tmux";
        o.args = { "-L", m_socket, "-f", (m_dir / "tmux.conf").string() };
        o.args.insert(o.args.end(), args.begin(), args.end());
        auto out = proc::run_capture(o, 10s);
        return out ? out->stdout_text : std::string {};
    }
    // The size is given because no client is attached to supply one; the expected screen texts
    // count on 100 by 30. tmux hands the single command string to a shell, which makes the "; echo
    // $?" in tui_command work.
    void start(const std::string& command, int w = 100, int h = 30)
    {
        tmux({ "new-session", "-d", "-s", "t", "-x", std::to_string(w), "-y", std::to_string(h), command });
    }
    std::string screen() const { return tmux({ "capture-pane", "-p", "-t", "t" }); }
    std::string format(const std::string& f) const
    {
        auto s = tmux({ "display-message", "-p", "-t", "t", f });
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    void keys(std::vector<std::string> k) const
    {
        std::vector<std::string> a { "send-keys", "-t", "t" };
        a.insert(a.end(), k.begin(), k.end());
        tmux(a);
    }
    // -l turns off key-name lookup, so text is typed as it stands and raw escape sequences can be
    // sent too.
    void literal(const std::string& text) const { tmux({ "send-keys", "-t", "t", "-l", text }); }
    // Waits until the screen contains `text`.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s) const
    {
        // A timeout returns false without recording a failure, which is left to the caller. Text
        // already on the screen matches at once, so wait for something the previous screen lacked.
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Waits for the program's exit status, which the pane's shell writes to `rc_file`.
    std::optional<std::string> wait_exit(const std::filesystem::path& rc_file, std::chrono::milliseconds limit = 10s) const
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(rc_file);
            std::string rc;
            // The shell creates the file before echo writes to it. Extraction fails on a missing
            // or empty file, so the loop goes on until the number is there.
            if (in >> rc)
                return rc;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no exit status; screen:\n" << screen();
        return std::nullopt;
    }
    // The program's pid: the only child of the pane's shell.
    int program_pid() const
    {
        // env replaces itself with the program through exec, so the shell's child has the
        // program's pid. The result is 0 if there is no child, and callers must check for that.
        auto shell = format("#{pane_pid}");
        std::ifstream in(fmt::format("/proc/{}/task/{}/children", shell, shell));
        int pid = 0;
        in >> pid;
        return pid;
    }
    // Alternate screen, mouse reporting (tmux keeps the last of 1000/1002/1003, here any
    // motion) and the SGR encoding, as tmux tracks them for the pane.
    std::string modes() const { return format("#{alternate_on}#{mouse_any_flag}#{mouse_sgr_flag}"); }

private:
    static inline int s_count = 0;
    qv::testing::TempDir m_dir { "qv-tmux" };
    std::string m_socket;
};

// The pane's shell runs the program and writes its exit status (128 + signal after a signal).
std::string tui_command(const std::filesystem::path& session, const std::string& base, const std::filesystem::path& rc_file)
{
    // The shell waits for the program because of the echo that follows, so it survives a signal
    // sent to the program alone. The paths and the URL go in unquoted and must hold nothing the
    // shell would split or expand.
    return fmt::format("env LANG=C.UTF-8 {} --session-file {} --vora-base {}; echo $? > {}", program(), session.string(), base,
        rc_file.string());
}

// Returns user plus system CPU time in clock ticks, a running total, so callers compare two
// readings.
long cpu_ticks(int pid)
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The second field is the command name in parentheses, which may itself hold spaces or a ")",
    // so splitting starts after the last one. The next word is then field 3, and utime and stime
    // are fields 14 and 15.
    auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

} // namespace

// One program run goes through the screens in order. The selection, the form contents and the
// window size carry over from block to block, so steps cannot be moved freely.
TEST(TerminalProgram, DrivesEveryScreenUnderTmux)
{
    FakeCloud cloud;
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, modules_reply()));
    qv::testing::TempDir dir("qv-tui");
    write_file(dir / "session.json", fmt::format(R"({{"token":"{}","email":"me@example.com"}})", TOKEN));
    Tmux t;
    std::filesystem::remove(dir / "rc");
    t.start(tui_command(dir / "session.json", cloud.base_url(), dir / "rc"));

    ASSERT_TRUE(t.wait_for("2 modules loaded · press Enter to run")) << t.screen();
    EXPECT_EQ(t.modes(), "111");
    auto s = t.screen();
    EXPECT_NE(s.find("Quorvane · TUI  v1.2.0-di57.44"), std::string::npos);
    EXPECT_NE(s.find("  me@example.com"), std::string::npos);
    EXPECT_NE(s.find("│▶ weather · forecast"), std::string::npos) << s;
    EXPECT_NE(s.find("* City  (text)"), std::string::npos) << s;
    EXPECT_EQ(s.find(TOKEN), std::string::npos);

    // Idle: the loop waits in the terminal read, it does not spin.
    int pid = t.program_pid();
    ASSERT_GT(pid, 0);
    auto before = cpu_ticks(pid);
    std::this_thread::sleep_for(2s);
    // At the usual 100 ticks a second, 20 ticks are 0.2 s of CPU time in 2 s; a spinning loop
    // would use about 200.
    EXPECT_LT(cpu_ticks(pid) - before, 20) << "busy while idle";
    // NUL bytes separate the arguments. Building the string from iterators keeps them, so the
    // search covers the whole command line and not just the program path.
    std::ifstream cmdline(fmt::format("/proc/{}/cmdline", pid));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(cmdline)), {}).find(TOKEN), std::string::npos);

    // Help overlay: ? opens, q only closes it.
    t.literal("?");
    ASSERT_TRUE(t.wait_for(" Quorvane TUI — Keys ")) << t.screen();
    EXPECT_TRUE(t.wait_for("Ctrl+C         quit from any screen"));
    t.literal("q");
    ASSERT_TRUE(t.wait_for("┌ Installed tools")) ;
    EXPECT_EQ(t.screen().find("Quorvane TUI — Keys"), std::string::npos);

    // j/k move the selection; the tool pane follows.
    t.literal("j");
    ASSERT_TRUE(t.wait_for("│▶ weather · now")) << t.screen();
    ASSERT_TRUE(t.wait_for("(no inputs)"));
    // From weather · now the first j reaches notes · add, the last tool, and the second must stay
    // there instead of wrapping. The two k below then lead back to the first tool.
    t.literal("jj");
    ASSERT_TRUE(t.wait_for("│▶ notes · add")) << t.screen();
    ASSERT_TRUE(t.wait_for("(form_schema unparseable)"));
    t.keys({ "Enter" });
    ASSERT_TRUE(t.wait_for("form_schema for notes.add is unparseable"));
    t.literal("kk");
    ASSERT_TRUE(t.wait_for("│▶ weather · forecast"));

    // AddModule and back.
    t.literal("a");
    ASSERT_TRUE(t.wait_for("Marketplace browser lands in v0.2.0 (Week 5)."));
    ASSERT_TRUE(t.wait_for("Esc back"));
    t.keys({ "Escape" });
    ASSERT_TRUE(t.wait_for("Back to toolbar"));

    // The form: q, ? and é are typed into the field; mouse reports never reach it.
    t.keys({ "Enter" });
    ASSERT_TRUE(t.wait_for("Filling: weather.forecast")) << t.screen();
    t.literal("quantum?");
    // -H sends the arguments as hex byte values, so the report arrives as raw input and not as key
    // names.
    t.tmux({ "send-keys", "-t", "t", "-H", "1b", "5b", "3c", "30", "3b", "31", "30", "3b", "35", "4d" });
    // The X10 form (the terminal description's own mouse key here) and the urxvt form.
    t.literal("\x1b[M#*%");
    t.literal("\x1b[32;10;5M");
    // Typed after the reports, so any of their bytes that leaked into the field would stand
    // between ? and é.
    t.literal("é");
    ASSERT_TRUE(t.wait_for("│▶ * City                     [quantum?é▏]  (text)")) << t.screen();
    EXPECT_TRUE(t.wait_for("│    days                     [3]  (number)"));
    EXPECT_EQ(t.screen().find("Quorvane TUI — Keys"), std::string::npos);
    // F1 is the help key inside a form.
    t.keys({ "F1" });
    ASSERT_TRUE(t.wait_for(" Quorvane TUI — Keys "));
    t.keys({ "Escape" });
    ASSERT_TRUE(t.wait_for("[quantum?é▏]"));
    EXPECT_EQ(t.screen().find("Quorvane TUI — Keys"), std::string::npos);
    t.keys({ "Tab" });
    ASSERT_TRUE(t.wait_for("[3▏]"));
    // The default 3 is deleted and 5 typed, then the space turns metric from its default true to
    // false; the request body below must show both changes.
    t.keys({ "BSpace" });
    t.literal("5");
    t.keys({ "Tab" });
    ASSERT_TRUE(t.wait_for("│▶   metric"));
    t.literal(" ");
    t.keys({ "BTab", "BTab" });
    ASSERT_TRUE(t.wait_for("│▶ * City"));
    t.keys({ "Enter" });

    // The run: request recorded by the cloud, output de-fenced on the Output screen.
    ASSERT_TRUE(t.wait_for("forecast ran in 42 ms (id 7)")) << t.screen();
    // The id "weather tools/2" has to stay one path segment, so its space becomes %20 and its
    // slash %2F; a bare slash would split it in two.
    auto req = cloud.wait_for("POST", "/v1/modules/weather%20tools%2F2/run");
    ASSERT_TRUE(req);
    // Compared as text, so key order counts too, and days and metric must be a JSON number and
    // boolean, not strings.
    EXPECT_EQ(req->body, R"({"inputs":{"city":"quantum?é","days":5,"metric":false},"surface":"tui","tool":"forecast"})");
    EXPECT_EQ(req->header("authorization"), std::string("Bearer ") + TOKEN);
    EXPECT_EQ(req->header("content-type"), "application/json");
    s = t.screen();
    EXPECT_NE(s.find(" Ran in 42 ms  │  ↑↓ to scroll, Enter to return"), std::string::npos) << s;
    EXPECT_NE(s.find(R"(│{"city":"quantum?é","days":5,"metric":false})"), std::string::npos) << s;
    EXPECT_EQ(s.find("```"), std::string::npos);
    t.keys({ "Enter" });
    ASSERT_TRUE(t.wait_for("Back to toolbar"));

    // Resize: the next frame is drawn at the new size; too small gives a notice.
    t.tmux({ "resize-window", "-t", "t", "-x", "60", "-y", "20" });
    ASSERT_TRUE(t.wait_for("┌ Installed tools ────────┐")) << t.screen();
    t.tmux({ "resize-window", "-t", "t", "-x", "30", "-y", "8" });
    ASSERT_TRUE(t.wait_for("Terminal too small")) << t.screen();
    t.tmux({ "resize-window", "-t", "t", "-x", "100", "-y", "30" });
    ASSERT_TRUE(t.wait_for("┌ Installed tools"));

    // q quits from the toolbar; the terminal is given back.
    t.literal("q");
    EXPECT_EQ(t.wait_exit(dir / "rc"), "0");
    EXPECT_EQ(t.modes(), "000");
}

TEST(TerminalProgram, CtrlCQuitsFromTheFormAndAFailedLoadShowsWelcome)
{
    FakeCloud cloud;
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, modules_reply()));
    qv::testing::TempDir dir("qv-tui");
    write_file(dir / "session.json", fmt::format(R"({{"token":"{}"}})", TOKEN));
    {
        Tmux t;
        std::filesystem::remove(dir / "rc");
    t.start(tui_command(dir / "session.json", cloud.base_url(), dir / "rc"));
        ASSERT_TRUE(t.wait_for("modules loaded"));
        t.keys({ "Enter" });
        ASSERT_TRUE(t.wait_for("Filling:"));
        // In raw mode Ctrl+C is an ordinary key and raises no SIGINT, so the program ends with 0
        // and not with 128 + 2 = 130.
        t.keys({ "C-c" });
        EXPECT_EQ(t.wait_exit(dir / "rc"), "0");
        EXPECT_EQ(t.modes(), "000");
    }
    cloud.on("GET", "/v1/modules/installed", Reply::json(401, { { "error", "expired" } }));
    Tmux t;
    // The first run left its "0" here; without the removal wait_exit would return that at once,
    // before the second program had ended.
    std::filesystem::remove(dir / "rc");
    t.start(tui_command(dir / "session.json", cloud.base_url(), dir / "rc"));
    ASSERT_TRUE(t.wait_for("Press q to quit, ? for help.  (Could not load installed modules: GET ")) << t.screen();
    EXPECT_TRUE(t.wait_for("\n  unknown\n"));
    t.literal("q");
    EXPECT_EQ(t.wait_exit(dir / "rc"), "0");
}

// The shell reports 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP and 139 for SIGSEGV. A plain
// exit with 143 would look the same here; the pseudo-terminal test below tells the two apart for
// SIGTERM.
TEST(TerminalProgram, SignalsRestoreTheTerminal)
{
    FakeCloud cloud;
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, modules_reply()));
    qv::testing::TempDir dir("qv-tui");
    write_file(dir / "session.json", fmt::format(R"({{"token":"{}"}})", TOKEN));
    for (int sig : { SIGTERM, SIGINT, SIGHUP, SIGSEGV }) {
        Tmux t;
        std::filesystem::remove(dir / "rc");
    t.start(tui_command(dir / "session.json", cloud.base_url(), dir / "rc"));
        ASSERT_TRUE(t.wait_for("modules loaded")) << sig;
        ASSERT_EQ(t.modes(), "111");
        int pid = t.program_pid();
    // A pid of 0 would make kill signal the test's own process group, so the test must stop here.
    ASSERT_GT(pid, 0);
        ::kill(pid, sig);
        EXPECT_EQ(t.wait_exit(dir / "rc"), std::to_string(128 + sig)) << sig;
        EXPECT_EQ(t.modes(), "000") << sig;
    }
}

// Runs the program without tmux in between, because tmux interprets the sequences and shows just
// their effect. One round ends by q and one by SIGTERM, and both must leave the same last bytes
// and terminal settings.
TEST(TerminalProgram, SetUpAndTearDownBytesThroughAPty)
{
    FakeCloud cloud;
    cloud.on("GET", "/v1/modules/installed", Reply::json(200, modules_reply()));
    qv::testing::TempDir dir("qv-tui");
    write_file(dir / "session.json", fmt::format(R"({{"token":"{}"}})", TOKEN));

    // The keypad strings of xterm-256color.
    const std::string KEYPAD_ON = "\x1b[?1h\x1b=", KEYPAD_OFF = "\x1b[?1l\x1b>";
    for (bool by_signal : { false, true }) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "q");
        int master = -1, slave = -1;
        struct winsize ws { 24, 80, 0, 0 };
        // The test keeps the slave open for the whole round. It can then read the settings while
        // the program runs and after it has ended, and reads on the master do not fail once the
        // program closes its own end.
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        struct termios before;
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        auto prog = program();
        auto session = (dir / "session.json").string();
        auto base = cloud.base_url();
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // setsid comes first, because a process can take a controlling terminal only as the leader
        // of a session that has none. TERM is fixed so that the keypad strings above match.
        if (pid == 0) {
            ::setsid();
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::dup2(slave, 2);
            ::close(master);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("LANG", "C.UTF-8", 1);
            ::execl(prog.c_str(), prog.c_str(), "--session-file", session.c_str(), "--vora-base", base.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        std::string bytes;
        bool sent_quit = false;
        int status = 0;
        auto until = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd p { master, POLLIN, 0 };
            // Reading goes on throughout, since a full terminal buffer would block the program's
            // writes. The 50 ms timeout lets the loop notice the child's end when nothing arrives.
            if (::poll(&p, 1, 50) > 0) {
                char buf[8192];
                auto n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    bytes.append(buf, static_cast<size_t>(n));
            }
            if (!sent_quit && bytes.find("modules loaded") != std::string::npos) {
                // The first frame is out: raw mode is on while it runs.
                struct termios during;
                ::tcgetattr(slave, &during);
                // The settings belong to the terminal and not to the descriptor, so the program's
                // changes are visible through the test's slave.
                EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
                if (by_signal)
                    ::kill(pid, SIGTERM);
                else
                    ASSERT_EQ(::write(master, "q", 1), 1);
                sent_quit = true;
            }
            if (sent_quit && ::waitpid(pid, &status, WNOHANG) == pid) {
                struct pollfd p2 { master, POLLIN, 0 };
                // The child is gone, but its last bytes, the tear-down among them, may still wait
                // in the terminal. No end of file comes while the test holds the slave, so 100 ms
                // of silence ends the drain.
                while (::poll(&p2, 1, 100) > 0) {
                    char buf[8192];
                    auto n = ::read(master, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    bytes.append(buf, static_cast<size_t>(n));
                }
                // Marks the child as reaped: its pid may be reused, so the clean-up below must not
                // signal it.
                pid = -1;
                break;
            }
        }
        // True if the deadline passed, also for a program that never drew its first frame. It is
        // killed and reaped before FAIL leaves the test.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "program did not end; got: " << bytes;
        }
        // On SIGTERM the program has to die from the signal itself and not exit with a code, so
        // that its parent can see the cause.
        if (by_signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Set-up: the Part's sequences first, before anything the toolkit writes.
        EXPECT_TRUE(bytes.starts_with(tui::SETUP_SEQUENCES)) << ::testing::PrintToString(bytes.substr(0, 80));
        // Tear-down: leave the alternate screen, mouse off in reverse order, then the cursor.
        EXPECT_TRUE(bytes.ends_with(std::string(tui::TEARDOWN_SEQUENCES) + std::string(tui::SHOW_CURSOR)))
            << ::testing::PrintToString(bytes.substr(bytes.size() > 120 ? bytes.size() - 120 : 0));
        // The keypad mode the toolkit turned on is off again before the tear-down steps.
        auto keypad_on = bytes.rfind(KEYPAD_ON), keypad_off = bytes.rfind(KEYPAD_OFF);
        // Both must be found first: npos is the largest value, so a missing keypad_off would pass
        // the greater-than check below.
        ASSERT_NE(keypad_on, std::string::npos);
        ASSERT_NE(keypad_off, std::string::npos) << by_signal;
        EXPECT_GT(keypad_off, keypad_on);
        EXPECT_LT(keypad_off, bytes.rfind(tui::TEARDOWN_SEQUENCES));
        // The checks above use the program's own constants and would follow a change to them;
        // these two lines pin the actual bytes.
        EXPECT_EQ(tui::SETUP_SEQUENCES, "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h");
        EXPECT_EQ(tui::TEARDOWN_SEQUENCES, "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l");
        EXPECT_EQ(bytes.find(TOKEN), std::string::npos);
        struct termios after;
        ASSERT_EQ(::tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        ::close(master);
        ::close(slave);
    }
}
