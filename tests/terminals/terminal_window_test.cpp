// The terminal page in the real WebKitGTK window with the program's own commands: a shell
// session started from the command palette, a `sleep` interrupted with Ctrl+C, `echo` run in
// it, its output drawn, and an http link in that output clicked with the pointer: the system
// browser (an xdg-open recorder first on PATH) gets the address and the window stays on its
// page. A picture is kept under <build>/artifacts.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "application/wiring.h"
#include "shell_config/permissions.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "dispatch/dispatcher.h"
#include "group_check.h"
#include "shell/gtk/gtk_shell.h"
#include "support/deadline.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "window_picture.h"
#include "x11_session.h"
#include "support/skip.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// PAGE_SCRIPT spells this address out again, in the echo command and in the text it searches the
// rows for, so the copies have to change together. The C++ side uses it to poll the recorder's log
// and for the final comparison.
constexpr const char* LINK = "http://example.test/docs";

// Both conditions are needed for the shortcut: a qv_test_ name sent from a page that does not
// classify as Own still goes through the ordinary access check, as does every other command.
Result<void> with_test_calls(std::string_view name, std::string_view label, std::string_view url)
{
    if (name.starts_with("qv_test_") && shell_config::classify_page(url) == shell_config::PageKind::Own)
        return {};
    return shell_config::check_access(name, label, url);
}

// Runs in every document of the window; acts on the application's own page only.
constexpr const char* PAGE_SCRIPT = R"JS(
(function () {
  if (location.protocol !== 'qv:') return;
  const call = (cmd, args) => window.__QV_BRIDGE__.invoke(cmd, args || {});
  let stage = 'start';
  const wait = async (pred, ms = 40000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = pred();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out at ${stage}: ${document.body.innerText.slice(0, 300)}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const rows = () => [...document.querySelectorAll('#terminal-output .xterm-rows > div')].map((r) => [r, r.textContent.replace(/\u00a0/g, ' ')]);
  const pointInside = (row, needle) => {
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    const nodes = [];
    let text = '';
    while (walker.nextNode()) {
      nodes.push([walker.currentNode, text.length]);
      text += walker.currentNode.data.replace(/\u00a0/g, ' ');
    }
    const at = text.indexOf(needle) + 6;
    for (const [n, start] of nodes) {
      if (at >= start && at < start + n.data.length) {
        const range = document.createRange();
        range.setStart(n, at - start);
        range.setEnd(n, at - start + 1);
        const r = range.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }
    }
    return null;
  };
  window.addEventListener('load', async () => {
    try {
      await wait(() => document.querySelector('.cmd-k-overlay') && document.querySelector('#root') && !document.querySelector('#root .splash'));
      await new Promise((r) => setTimeout(r, 300));
      stage = 'palette';
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', code: 'KeyK', ctrlKey: true, bubbles: true }));
      const input = await wait(() => document.getElementById('cmd-k-input'));
      input.value = 'Local Terminal';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      stage = 'terminal';
      await wait(() => document.getElementById('terminal-status') && document.getElementById('terminal-status').dataset.state === 'alive');
      stage = 'interrupt';
      const send = (text) => {
        document.getElementById('terminal-input').value = text;
        document.getElementById('terminal-input-form').requestSubmit();
      };
      send('echo sleeping-now; sleep 100 #');
      await wait(() => rows().some(([, t]) => t.startsWith('sleeping-now')));
      await new Promise((r) => setTimeout(r, 500));
      document.getElementById('terminal-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'c', code: 'KeyC', ctrlKey: true, bubbles: true, cancelable: true }));
      send('echo after-$?; pwd #');
      // The terminal's echo of ^C can share the row when the shell answers before the line ends.
      await wait(() => rows().some(([, t]) => /^(\^C)?after-130/.test(t)));
      stage = 'echo';
      document.getElementById('terminal-input').value = 'echo hello-from-window; echo see http://example.test/docs';
      document.getElementById('terminal-input-form').requestSubmit();
      stage = 'output';
      const found = await wait(() => rows().find(([, t]) => t.startsWith('see http://example.test/docs')));
      const hello = rows().some(([, t]) => t.startsWith('hello-from-window'));
      await new Promise((r) => setTimeout(r, 300));
      const at = pointInside(found[0], 'http://example.test/docs');
      await call('qv_test_link_at', { x: at ? at.x : -1, y: at ? at.y : -1, hello, screen: rows().map(([, t]) => t).join('\n') });
    } catch (e) {
      call('qv_test_failed', { error: String(e && e.message || e) });
    }
  });
})();
)JS";

// Control passes between page and test through commands. The script runs on load and ends with
// qv_test_link_at, which carries the link's position and the screen text; the pointer thread
// clicks there and asks the page for qv_test_where, whose arrival ends the loop. An error in the
// script arrives as qv_test_failed instead. The script matches the start of a row, so the typed
// line "echo sleeping-now" cannot pass for its output, and it expects after-130 because a shell
// reports 128 plus the signal number, and SIGINT is 2.
TEST(TerminalWindow, EchoShowsAndAClickedLinkGoesToTheSystemBrowser)
{
    if (!desktop_e2e::pictures_available())
        QV_SKIP() << "no X display";
    testing::TempHome home;
    testing::TempDir logs;
    auto opened_log = logs / "xdg-open.log";
    // Child processes inherit the environment as it is when they start, so both variables are set
    // before the window and the shell session exist.
    env::set("QV_XDG_OPEN_LOG", opened_log.string());
    // The test directory goes in front so that a lookup of xdg-open finds the recorder first; the
    // old PATH stays behind it because the session still needs sleep and the other ordinary
    // programs.
    env::set("PATH", (testing::source_root() / "tests/bin").string() + ":" + env::get("PATH").value_or("/usr/bin:/bin"));
    auto made = shell::gtk::GtkShell::create({ .web_data_dir = home / "webview", .access_check = with_test_calls });
    if (!made)
        QV_SKIP() << "no display: " << made.error().message;
    // The shell stays owned by made. Program is declared later and so is destroyed first, while
    // the shell it refers to is still there.
    auto& shell = **made;
    desktop_e2e::X11Session x;
    ASSERT_TRUE(x.ok());
    application::Program program(shell, std::make_shared<credential_store::MemoryStore>());
    // Kept so that the handler below can pass the terminal's commands on to the program and answer
    // the rest itself.
    auto real = program.dispatcher().handler();

    // Guards link_at, where and failure, which the handler writes and the checks at the end read.
    // An optional still empty after the loop means that the page never made that call.
    std::mutex m;
    std::optional<Json> link_at, where;
    std::string failure;
    std::thread pointer;
    shell.set_command_handler([&](const std::string& command, Json args, const shell::CommandCaller& caller, shell::CommandReply reply) {
        if (command == "first_run_report") {
            reply(OrderedJson { { "needs_vora_login", false }, { "gateway_ready", false } });
            return;
        }
        // The page gets no reply here: the error text is stored and the loop is told to end. The
        // text names the stage that timed out and the start of the page's text.
        if (command == "qv_test_failed") {
            std::lock_guard g(m);
            failure = args.value("error", "");
            shell.request_exit(1);
            return;
        }
        if (command == "qv_test_where") {
            {
                // The inner block releases the lock before the reply and the exit request, so
                // neither runs with the mutex held.
                std::lock_guard g(m);
                where = args;
            }
            reply(OrderedJson(nullptr));
            shell.request_exit(0);
            return;
        }
        if (command == "qv_test_link_at") {
            {
                std::lock_guard g(m);
                link_at = args;
            }
            reply(OrderedJson(nullptr));
            int px = args.value("x", -1), py = args.value("y", -1);
            // The clicking sleeps and polls for seconds, so it gets its own thread and the handler
            // can return. px and py are copied because they end with this call; the other captures
            // are locals of the test, which joins the thread before they go.
            pointer = std::thread([&, px, py] {
                auto window = x.window_of(::getpid());
                // No failure text is set on this path. The run ends early and the test then fails
                // on the empty where.
                if (!window || px < 0) {
                    shell.request_exit(1);
                    return;
                }
                // Hover first, as a user's pointer would, so the link is found under it.
                x.move(*window, px - 20, py);
                std::this_thread::sleep_for(200ms);
                x.move(*window, px, py);
                std::this_thread::sleep_for(600ms);
                x.click(*window, px, py);
                // The result is not looked at here. If the address never arrives, the picture is
                // still taken and the page still asked, and the log comparison at the end reports
                // the miss.
                testing::eventually([&] { return fs::read_file(opened_log).value_or("").find(LINK) != std::string::npos; }, 10s);
                // Leaves the window time to move as well, so that a click which also navigated the
                // page would show up in the address it reports next.
                std::this_thread::sleep_for(500ms);
                desktop_e2e::Picture picture;
                // The call blocks until the picture has been taken, so the reference to the local
                // stays valid and the picture is filled before it is saved.
                shell.run_on_main_thread_blocking([&] { picture = desktop_e2e::take_picture(window->id); });
                auto out = testing::binary_root() / "artifacts" / "terminal-window-link.png";
                stdfs::create_directories(out.parent_path());
                (void)picture.save_png(out);
                // The answer comes back as qv_test_where and ends the run. If the page had left
                // the application's address, the call would no longer get the exception in
                // with_test_calls. Without a main window nothing is asked and the deadline ends
                // the run.
                if (auto w = shell.window("main"))
                    (void)w->eval_js("window.__QV_BRIDGE__.invoke('qv_test_where', { url: location.href, "
                                     "terminal: !!document.getElementById('terminal-status'), "
                                     "rows: document.querySelector('#terminal-output .xterm-rows').textContent });");
            });
            return;
        }
        // The terminal's commands are the program's own; the dashboard's account calls get
        // a signed-in answer, everything else a plain refusal.
        if (command.starts_with("qv_terminal_") || command.starts_with("prose_")) {
            real(command, std::move(args), caller, std::move(reply));
            return;
        }
        static const std::map<std::string, OrderedJson> SIGNED_IN = {
            { "qv_get_user_info", OrderedJson { { "email", "ada@example.com" }, { "tier", "pro" } } },
            { "qv_refresh_tier", OrderedJson { { "tier", "pro" } } },
            { "qv_get_quota", OrderedJson { { "used", 1 }, { "limit", 100 } } },
            { "qv_module_list", OrderedJson::array() },
            { "qv_list_installed_modules", OrderedJson { { "modules", OrderedJson::array() } } },
            { "qv_agent_pending_artifacts", OrderedJson { { "artifacts", OrderedJson::array() }, { "count", 0 }, { "total_bytes", 0 } } },
        };
        // Every command that gets this far is answered, so a call from the page is not left
        // waiting on a name the table lacks.
        if (auto it = SIGNED_IN.find(command); it != SIGNED_IN.end())
            reply(it->second);
        else
            reply(std::unexpected(OrderedJson("not answered in this test")));
    });

    // The script begins with the first document, so the command handler has to be in place before
    // the window is created.
    ASSERT_TRUE(shell.create_window({ .label = "main", .title = "Quorvane", .width = 1100, .height = 760, .init_script = PAGE_SCRIPT }));
    // A single wait in the script gives up after 40 seconds, so a step that hangs early can report
    // its stage before this limit cuts the run off.
    qv::testing::run_with_deadline(shell, 120s, "the page did not finish in time");
    // This comes before the checks because a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process. The thread was never started if the
    // page failed before finding the link.
    if (pointer.joinable())
        pointer.join();
    env::unset("QV_XDG_OPEN_LOG");

    std::lock_guard g(m);
    // Checked first so that the page's own error is shown rather than the missing values that
    // follow from it.
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(link_at);
    EXPECT_TRUE((*link_at)["hello"].get<bool>()) << (*link_at)["screen"];
    // The shell starts at home, and each sent line shows once (the page's echo only).
    std::vector<std::string> lines;
    size_t sent_shown = 0;
    std::istringstream screen((*link_at)["screen"].get<std::string>());
    for (std::string line; std::getline(screen, line);) {
        // Rows can end in blanks, and the comparison with the home path below needs the whole row
        // to be equal.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        // Adds 1 for each row holding the command as typed. The output row "hello-from-window"
        // lacks the leading "echo " and does not count.
        sent_shown += line.find("echo hello-from-window") != std::string::npos;
        lines.emplace_back(line);
    }
    // This row is the output of the pwd sent after the interrupt.
    EXPECT_NE(std::find(lines.begin(), lines.end(), home.path().string()), lines.end()) << (*link_at)["screen"];
    EXPECT_EQ(sent_shown, 1u) << (*link_at)["screen"];
    ASSERT_TRUE(where) << "the page never answered after the click";
    EXPECT_EQ((*where)["url"], "qv://localhost/");
    EXPECT_TRUE((*where)["terminal"].get<bool>());
    std::string opened = fs::read_file(opened_log).value_or("");
    // Takes the first line of the log; with no newline, find gives npos and substr keeps the whole
    // text.
    EXPECT_EQ(opened.substr(0, opened.find('\n')), LINK) << opened;
    // The link must not have opened a second window of the application either.
    EXPECT_EQ(shell.window_labels(), std::vector<std::string> { "main" });
    // The result of save_png was dropped on the pointer thread, so the file itself is looked for
    // here.
    EXPECT_TRUE(stdfs::exists(testing::binary_root() / "artifacts" / "terminal-window-link.png"));
}

} // namespace
} // namespace qv
