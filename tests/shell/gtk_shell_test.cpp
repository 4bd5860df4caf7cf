// The real window under a display: embedded pages, the command bridge, the access check by the
// sending document, and sub-frames without a bridge.

#include "shell/gtk/gtk_shell.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "support/skip.h"
#include "core/env.h"
#include "core/process.h"
#include "support/gateway_pages.h"
#include "support/paths.h"
#include "support/temp_home.h"

using namespace qv::shell;
using qv::Json;
using qv::OrderedJson;

namespace {

// The program's access table, plus the call the tests' pages end a run with, for the
// application's own pages.
qv::Result<void> with_test_commands(std::string_view name, std::string_view window_label, std::string_view url)
{
    // The extra names are granted by the page's address, not by the window label. A gateway page
    // shown in the same window that sends them falls through to the program's own table.
    if ((name == "qv_test_done" || name == "qv_test_ops") && qv::shell_config::classify_page(url) == qv::shell_config::PageKind::Own)
        return {};
    return qv::shell_config::check_access(name, window_label, url);
}

// Holds its own copies, because the handler's command and caller arguments are references and the
// tests look at the calls after the loop has ended.
struct Call {
    std::string command;
    Json args;
    CommandCaller caller;
};

// A shell with one window whose page talks to a recording command handler. `answer` decides
// each reply (run on the command thread); returning nothing ends the run.
class WindowRun {
public:
    explicit WindowRun(std::string first_url, std::string init_script = {},
                       std::filesystem::path web_data_dir = {})
    {
        auto made = gtk::GtkShell::create({.web_data_dir = web_data_dir, .access_check = with_test_commands});
        if (!made) {
            m_error = made.error().message;
            return;
        }
        m_shell = std::move(*made);
        m_options.label = "main";
        m_options.url = std::move(first_url);
        m_options.title = "test";
        m_options.init_script = std::move(init_script);
    }

    bool ok() const { return m_shell != nullptr; }
    const std::string& error() const { return m_error; }
    gtk::GtkShell& shell() { return *m_shell; }

    // Runs until the handler calls finish() or the limit passes; the calls seen, in order.
    std::vector<Call> run(std::function<std::optional<CommandOutcome>(const Call&)> answer,
                          std::chrono::seconds limit = std::chrono::seconds(60))
    {
        // Installed before the window exists, so that even the first call a page makes while
        // loading finds the handler in place.
        m_shell->set_command_handler([this, answer](const std::string& command, Json args, const CommandCaller& caller,
                                                    CommandReply reply) {
            Call call {command, std::move(args), caller};
            {
                // The handler runs on the command thread while run() reads the list on its
                // caller's thread. The lock covers just the append: `answer` runs without it,
                // since it may wait for the GUI thread or for a child program.
                std::lock_guard lock(m_mutex);
                m_calls.push_back(call);
            }
            auto outcome = answer(call);
            // The ending call has already been recorded, so tests can read its arguments. It gets
            // no reply, and the page's promise for it is left pending.
            if (!outcome) {
                m_shell->request_exit(0);
                return;
            }
            reply(std::move(*outcome));
        });
        auto window = m_shell->create_window(m_options);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        std::promise<void> stop;
        auto stopped = stop.get_future();
        // Turns a page that never reports into a test failure instead of a hang. It waits on the
        // future rather than sleeping, so set_value() below wakes it at once when the loop ends in
        // time. It refers to locals of this function, so it must be joined before they go.
        std::thread watchdog([&] {
            if (stopped.wait_for(limit) == std::future_status::timeout) {
                ADD_FAILURE() << "the page did not finish in time";
                m_shell->request_exit(1);
            }
        });
        m_shell->run();
        stop.set_value();
        watchdog.join();
        std::lock_guard lock(m_mutex);
        // Returns a copy. Tests keep pointers into that vector, which hold as long as they leave
        // it unchanged.
        return m_calls;
    }

private:
    std::unique_ptr<gtk::GtkShell> m_shell;
    std::string m_error;
    WindowOptions m_options;
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

using StandInGateway = qv::testing::GatewayPages;

// As a macro it puts the skip into the test body itself, so the test stops before it touches a
// shell that was not made. The words "no display" are also searched for in the child's output by
// LocalStorageOfOwnPagesPersistsAcrossRuns, so changing them here means changing them there.
#define SKIP_WITHOUT_DISPLAY(run)                                                 \
    if (!(run).ok())                                                              \
    QV_SKIP() << "no display: " << (run).error()

} // namespace

// Quotes, escapes, line ends, the line separators and characters beyond ASCII.
constexpr const char* EVENT_TEXT = "a \"quote\" \\ back\nslash\r\t \u2028\u2029 </script> \u00e9 \U0001F600 ${x} `t`";

// The page's steps form one chain, each needing the one before. The quota call is failed on
// purpose to carry a rejection back, the clipboard text is read during qv_list_tools, and the
// event emitted there makes the page's listener send qv_test_done, which ends the run with
// everything the page collected.
TEST(GtkShell, OwnPageLoadsFromTheEmbeddedAssetsAndARoundTripWorks)
{
    qv::testing::TempHome home;
    // Reports what the page sees, then sends the first answer back as the second call's argument.
    WindowRun run("", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        var b = window.__QV_BRIDGE__, rejected;
        var unlisten = b.listen('qv:ping', function (e) {
          unlisten();
          b.invoke('qv_test_done', { rejected: rejected, event: e });
        });
        b.invoke('qv_get_tier', { title: document.title, root: !!document.getElementById('root'),
                                  origin: location.origin, secure: window.isSecureContext,
                                  crypto: !!(window.crypto && window.crypto.subtle), frozen: Object.isFrozen(b) })
          .then(function (r) { return b.invoke('qv_get_quota', { echo: r }); })
          .then(function () { rejected = 'not rejected'; }, function (e) { rejected = e; })
          .then(function () { return b.invoke('clipboard_write_text', { text: 'copied from the page' }); })
          .then(function () { return b.invoke('qv_list_tools', {}); });
      });
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    auto calls = run.run([&run](const Call& call) -> std::optional<CommandOutcome> {
        if (call.command == "qv_get_tier") {
            // A command in progress leaves the GUI thread free: work posted there runs meanwhile.
            EXPECT_FALSE(run.shell().on_main_thread());
            // Shared with the posted function, because that function may still run after the wait
            // below has given up and this scope has ended.
            auto gui_ran = std::make_shared<std::promise<void>>();
            run.shell().run_on_main_thread([gui_ran] { gui_ran->set_value(); });
            // If a command held up the GUI thread, the posted work could not run until this
            // handler returned, and the wait would use up its 30 seconds.
            EXPECT_EQ(gui_ran->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
            return OrderedJson {{"tier", "free"}, {"n", 64}};
        }
        if (call.command == "qv_list_tools") {
            std::string clip;
            // GTK calls belong on the GUI thread. The blocking form makes the capture of `clip` by
            // reference valid and has the text ready on the next line.
            run.shell().run_on_main_thread_blocking([&] {
                // The result is null when the clipboard holds no text; otherwise it is a new
                // string that the caller must free.
                gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                clip = text ? text : "";
                g_free(text);
            });
            EXPECT_EQ(clip, "copied from the page");
            // The page registered its listener before its first call, so the event cannot come too
            // early. It is sent before this command's own reply.
            EXPECT_TRUE(run.shell().emit("qv:ping", {{"n", 1}, {"text", EVENT_TEXT}}));
            return OrderedJson(nullptr);
        }
        if (call.command == "qv_get_quota")
            return std::unexpected(OrderedJson("quota unavailable"));
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr); // whatever the real interface calls on boot
    });
    // Searches by name rather than position, since the real interface runs in the same page and
    // its calls are mixed in with the test's. The first match wins, and null means the call never
    // came.
    auto find = [&](const std::string& name) -> const Call* {
        for (const auto& c : calls)
            if (c.command == name)
                return &c;
        return nullptr;
    };
    const Call* first = find("qv_get_tier");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->args["title"], "Quorvane");
    EXPECT_EQ(first->args["root"], true);
    EXPECT_EQ(first->args["secure"], true);
    EXPECT_EQ(first->args["crypto"], true);
    EXPECT_EQ(first->args["frozen"], true);
    EXPECT_EQ(first->caller.window_label, "main");
    EXPECT_EQ(first->caller.origin, "qv://localhost");
    EXPECT_TRUE(first->caller.url.starts_with("qv://localhost/")) << first->caller.url;
    const Call* second = find("qv_get_quota");
    ASSERT_NE(second, nullptr);
    // The answer was built with tier before n and is compared the other way round: the order of
    // keys does not count.
    EXPECT_EQ(second->args["echo"], (Json {{"n", 64}, {"tier", "free"}}));
    const Call* third = find("qv_test_done");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->args["rejected"], "quota unavailable");
    // The event's one encoding carries every character as it was.
    EXPECT_EQ(third->args["event"], (Json {{"event", "qv:ping"}, {"payload", {{"n", 1}, {"text", EVENT_TEXT}}}}));
}

// The page's own scripts may send the bridge's call events themselves: a call that is not
// the bridge's form is dropped by the stamping world, and one that is goes out stamped with
// the page's real address, whatever it claims.
TEST(GtkShell, CallEventsForgedByThePageGetNoFurtherThanItsOwnCalls)
{
    qv::testing::TempHome home;
    // Five events each break the form in one way: 1 has a letter in its id, 2 a line break, 3 has
    // seventeen digits, 4 carries an object whose toString gives the text, and 5 is a different
    // event class. Number 6 is well formed but claims another address. Number 7 is a genuine call,
    // and the run ends only after its reply, so the forged ones have had their chance by then.
    WindowRun run("", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        function call(n, url) {
          return JSON.stringify({ kind: 'invoke', cmd: 'qv_test_ops', args: { n: n }, url: url });
        }
        var forged = [
          new MessageEvent('__qv_bridge_call', { data: call(1), lastEventId: 'x1' }),
          new MessageEvent('__qv_bridge_call', { data: call(2), lastEventId: '1\n2' }),
          new MessageEvent('__qv_bridge_call', { data: call(3), lastEventId: '12345678901234567' }),
          new MessageEvent('__qv_bridge_call', { data: { toString: function () { return call(4); } }, lastEventId: '4' }),
          new CustomEvent('__qv_bridge_call', { detail: '5\n' + call(5) }),
          new MessageEvent('__qv_bridge_call', { data: call(6, 'qv://localhost/other'), lastEventId: '9000' }),
        ];
        forged.forEach(function (e) { document.dispatchEvent(e); });
        window.__QV_BRIDGE__.invoke('qv_test_ops', { n: 7 })
          .then(function () { return window.__QV_BRIDGE__.invoke('qv_test_done', {}); });
      });
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    auto calls = run.run([](const Call& call) -> std::optional<CommandOutcome> {
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr);
    });
    std::vector<int> reached;
    std::vector<std::string> stamped;
    for (const auto& c : calls)
        if (c.command == "qv_test_ops") {
            // A call that arrived without n would be listed as 0 and fail the comparison below,
            // rather than go unnoticed.
            reached.push_back(c.args.value("n", 0));
            stamped.push_back(c.caller.url);
        }
    // dispatchEvent runs listeners synchronously, so 6 is on its way before the page makes call 7.
    EXPECT_EQ(reached, (std::vector<int> {6, 7}));
    ASSERT_EQ(stamped.size(), 2u);
    EXPECT_TRUE(stamped[1].starts_with("qv://localhost/")) << stamped[1];
    EXPECT_EQ(stamped[0], stamped[1]);
}

// The chat page does nothing until its sub-frame's message arrives. It then runs its calls one
// after another, collects the results in `out` and sends them as the arguments of qv_module_list,
// which serves as its report. Moving to the own page afterwards runs the init script's branch
// there, and that page's qv_test_done ends the run.
TEST(GtkShell, GatewayPagesAreJudgedByTheirOwnDocumentAndSubFramesGetNoBridge)
{
    qv::testing::TempHome home;
    StandInGateway gateway;
    if (!gateway.running())
        QV_SKIP() << "port 28789 is taken by another program";
    // The chat page: a refused call, an allowed one, and a same-origin sub-frame's view of the bridge.
    gateway.page("/chat", R"HTML(<!doctype html><html><body><script>
      var b = window.__QV_BRIDGE__;
      var out = { handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv) };
      window.addEventListener('message', function (e) {
        out.frame = e.data;
        b.invoke('qv_secret_list', {}).then(function (r) { out.secret = 'ok'; }, function (e) { out.secret = e; })
          .then(function () { return b.invoke('qv_module_call', { id: 'voice', command: 'x' }); })
          .then(function (r) { out.module = r; }, function (e) { out.module = 'refused: ' + e; })
          .then(function () { return b.emit('qv:test', { from: 'gateway' }); })
          .then(function () { out.emit = 'ok'; }, function (e) { out.emit = e; })
          .then(function () { return b.invoke('qv_module_list', out); })
          .then(function () {
            // Sent, then the window moves to an own page at once: judged as the gateway page.
            b.invoke('qv_secret_delete', { name: 'x' });
            location.href = 'qv://localhost/';
          });
      });
    </script><iframe src="/frame"></iframe></body></html>)HTML");
    // typeof yields a string even for something absent, so a missing bridge arrives as
    // "undefined". A plain undefined value would be dropped when the report is turned into JSON.
    gateway.page("/frame", R"HTML(<!doctype html><html><body><script>
      parent.postMessage({ bridge: typeof window.__QV_BRIDGE__,
                           handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv) }, '*');
    </script></body></html>)HTML");

    // The init script is given to the window, not to one page, so the protocol test keeps it from
    // ending the run while the gateway page is still working.
    WindowRun run("http://127.0.0.1:28789/chat?session=agent", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        window.__QV_BRIDGE__.invoke('qv_test_done', { done: true });
      });
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    auto calls = run.run([](const Call& call) -> std::optional<CommandOutcome> {
        // Echoing the id gives the page a result it could not have made up: {"ran": "voice"} has
        // to come back inside its report.
        if (call.command == "qv_module_call")
            return OrderedJson {{"ran", call.args["id"]}};
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr);
    });
    // The expectations on these calls sit inside the loop and would pass silently if a call never
    // came. The flags make its absence a failure.
    bool saw_module = false, saw_done = false, saw_report = false;
    for (const auto& c : calls) {
        EXPECT_NE(c.command, "qv_secret_list") << "a refused call reached the handler";
        EXPECT_NE(c.command, "qv_secret_delete") << "the call was judged by the page navigated to";
        if (c.command == "qv_module_call") {
            saw_module = true;
            EXPECT_EQ(c.caller.origin, "http://127.0.0.1:28789");
            EXPECT_EQ(c.caller.url, "http://127.0.0.1:28789/chat?session=agent");
        }
        // The own page the window moves to may list its modules as well; the report is the gateway page's.
        if (c.command == "qv_module_list" && c.caller.origin == "http://127.0.0.1:28789") {
            saw_report = true;
            EXPECT_EQ(c.args["secret"], "Command qv_secret_list not allowed by ACL");
            EXPECT_EQ(c.args["module"], (Json {{"ran", "voice"}}));
            EXPECT_EQ(c.args["emit"], "ok");
            EXPECT_EQ(c.args["handler"], "undefined"); // the page's own world cannot reach the stamping handler
            EXPECT_EQ(c.args["frame"], (Json {{"bridge", "undefined"}, {"handler", "undefined"}}));
        }
        if (c.command == "qv_test_done") {
            saw_done = true;
            EXPECT_EQ(c.caller.origin, "qv://localhost");
        }
    }
    EXPECT_TRUE(saw_module);
    EXPECT_TRUE(saw_done);
    EXPECT_TRUE(saw_report);
}

// Not an assertion on pixels: the picture of the login page is kept for people to look at.
TEST(GtkShell, LoginPageScreenshotIsSavedAsAnArtifact)
{
    qv::testing::TempHome home;
    auto out = qv::testing::binary_root() / "artifacts" / "shell-login-page.png";
    std::filesystem::create_directories(out.parent_path());
    // A picture left by an earlier run would otherwise satisfy the existence check at the end.
    std::filesystem::remove(out);
    // Looks every 100 ms until the splash is gone and the root element has content, then waits
    // another 500 ms so that the new content can be painted before the picture is taken. If that
    // never happens, the watchdog in WindowRun ends the run.
    WindowRun run("", R"JS(
      if (location.protocol === 'qv:') {
        var timer = setInterval(function () {
          var root = document.getElementById('root');
          if (root && !root.querySelector('.splash') && root.children.length > 0) {
            clearInterval(timer);
            setTimeout(function () { window.__QV_BRIDGE__.invoke('qv_test_done', { drawn: root.innerText.slice(0, 200) }); }, 500);
          }
        }, 100);
      }
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    std::string taken;
    auto calls = run.run([&](const Call& call) -> std::optional<CommandOutcome> {
        // Tells the interface that a login is still needed, so that it goes to the login page.
        // Everything else but the closing call is rejected below, and the page has to draw itself
        // without those answers.
        if (call.command == "first_run_report")
            return OrderedJson {{"needs_vora_login", true}, {"vora_configured", false}};
        if (call.command == "qv_test_done") {
            // Taken inside the handler, while the window is still up; returning nothing afterwards
            // is what closes the run. The wait for the tool holds the command thread, leaving the
            // GUI thread free to paint. With "-window root" the picture shows the whole display,
            // not just this window.
            auto shot = qv::proc::run_capture({.program = "import", .args = {"-window", "root", out.string()}},
                                              std::chrono::seconds(20));
            // Keeps the two failures apart: a tool that cannot be started is marked by this prefix
            // and skips the test below, while one that ran without leaving a file fails it with
            // its own error text.
            taken = shot ? shot->stderr_text : "cannot run import: " + shot.error().message;
            return std::nullopt;
        }
        return std::unexpected(OrderedJson("not answered in this test"));
    });
    bool drawn = false;
    for (const auto& c : calls)
        drawn |= c.command == "qv_test_done";
    ASSERT_TRUE(drawn) << "the interface never replaced its splash";
    if (taken.starts_with("cannot run import"))
        QV_SKIP() << "no screenshot tool (ImageMagick import): " << taken;
    EXPECT_TRUE(std::filesystem::exists(out)) << taken;
}

// The page tries two things the policy forbids: an inline script, which would set __inlineRan, and
// a fetch to another host. Violation events are delivered asynchronously, so the report waits 200
// ms after the fetch has settled to let both reach `seen`.
TEST(GtkShell, OwnPagesAreBoundByTheContentSecurityPolicy)
{
    qv::testing::TempHome home;
    // Nothing leaves the machine: the policy stops the fetch before any connection.
    WindowRun run("", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        var seen = [];
        document.addEventListener('securitypolicyviolation', function (e) { seen.push(e.violatedDirective); });
        var s = document.createElement('script');
        s.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(s);
        fetch('https://example.org/').then(function () { return 'fetched'; }, function () { return 'blocked'; })
          .then(function (f) {
            setTimeout(function () {
              window.__QV_BRIDGE__.invoke('qv_test_done', { fetch: f, inline: !!window.__inlineRan, seen: seen });
            }, 200);
          });
      });
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    auto calls = run.run([](const Call& call) -> std::optional<CommandOutcome> {
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr);
    });
    const Call* report = nullptr;
    for (const auto& c : calls)
        if (c.command == "qv_test_done")
            report = &c;
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->args["fetch"], "blocked");
    EXPECT_EQ(report->args["inline"], false);
    // The list is searched as text because an engine may name a narrower directive:
    // script-src-elem also contains script-src.
    auto seen = report->args["seen"].dump();
    EXPECT_NE(seen.find("connect-src"), std::string::npos) << seen;
    EXPECT_NE(seen.find("script-src"), std::string::npos) << seen;
}

// One program run of the storage test below; it runs this test binary twice, so the value has
// to come back from disk. Disabled: only that test runs it, as its child program.
TEST(GtkShell, DISABLED_LocalStorageRound)
{
    auto data = qv::env::get("QV_TEST_WEB_DATA");
    ASSERT_TRUE(data) << "run by LocalStorageOfOwnPagesPersistsAcrossRuns with QV_TEST_WEB_DATA";
    // Reads the key before writing it, so each round reports what the previous one left behind.
    // The folder from the environment is what the two processes have in common.
    WindowRun run("", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        var before = localStorage.getItem('qv.test.v1');
        localStorage.setItem('qv.test.v1', 'kept');
        window.__QV_BRIDGE__.invoke('qv_test_done', { before: before });
      });
    )JS", *data);
    SKIP_WITHOUT_DISPLAY(run);
    auto calls = run.run([](const Call& call) -> std::optional<CommandOutcome> {
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr);
    });
    for (const auto& c : calls)
        if (c.command == "qv_test_done")
            std::printf("BEFORE=%s\n", c.args["before"].is_null() ? "<none>" : c.args["before"].get<std::string>().c_str());
}

TEST(GtkShell, LocalStorageOfOwnPagesPersistsAcrossRuns)
{
    qv::testing::TempHome home;
    // One folder for both rounds, inside the temporary home, so the first round starts with no
    // stored value.
    auto data = home.path() / "webdata";
    auto self = qv::proc::current_exe();
    ASSERT_TRUE(self);
    std::vector<std::string> seen;
    for (int round = 0; round < 2; ++round) {
        auto env = qv::env::child_environment();
        env.push_back("QV_TEST_WEB_DATA=" + data.string());
        // Both flags are needed: the filter picks the one test, and gtest still leaves out a
        // DISABLED_ test unless told to run it.
        auto out = qv::proc::run_capture({.program = self->string(), .args = {"--gtest_filter=GtkShell.DISABLED_LocalStorageRound", "--gtest_also_run_disabled_tests"}, .env = env},
                                         std::chrono::seconds(90));
        ASSERT_TRUE(out) << out.error().message;
        // A child that skipped prints no BEFORE= line, so this has to come before the search, or a
        // machine without a display would fail the test.
        if (out->stdout_text.find("[  SKIPPED ]") != std::string::npos && out->stdout_text.find("no display") != std::string::npos)
            QV_SKIP() << "no display";
        auto at = out->stdout_text.find("BEFORE=");
        ASSERT_NE(at, std::string::npos) << out->stdout_text << out->stderr_text;
        // Takes the rest of the line after the seven characters of "BEFORE=". With the mark at 100
        // and the line end at 111, the length is 111 - 100 - 7 = 4, which is "kept".
        seen.push_back(out->stdout_text.substr(at + 7, out->stdout_text.find('\n', at) - at - 7));
    }
    EXPECT_EQ(seen, (std::vector<std::string> {"<none>", "kept"}));
}

TEST(GtkShell, WindowCloseAndTerminationSignalsReachTheRunEventsInOrder)
{
    qv::testing::TempHome home;
    // 0 stands for closing the window; the other values are the signal to send. Each pass creates
    // and destroys its own shell in this same process.
    for (int how : {0, SIGINT, SIGTERM}) {
        SCOPED_TRACE(how == 0 ? "window closed" : how == SIGINT ? "SIGINT" : "SIGTERM");
        auto made = gtk::GtkShell::create({.web_data_dir = std::filesystem::path(), .access_check = with_test_commands});
        if (!made)
            QV_SKIP() << "no display: " << made.error().message;
        auto& shell = **made;
        std::vector<RunEvent> events;
        shell.add_run_event_callback([&](RunEvent e) {
            EXPECT_TRUE(shell.on_main_thread());
            events.push_back(e);
        });
        shell.set_command_handler([&](const std::string& command, Json, const CommandCaller&, CommandReply reply) {
            // Answers before ending anything. Other commands from the interface get the same empty
            // answer and go no further; the closing call then triggers the ending under test.
            reply(OrderedJson(nullptr));
            if (command != "qv_test_done")
                return;
            if (how == 0)
                (void)shell.window("main")->close();
            else
                ::kill(::getpid(), how);
        });
        ASSERT_TRUE(shell.create_window({.label = "main", .init_script = R"JS(
          if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
            window.__QV_BRIDGE__.invoke('qv_test_done', {});
          });)JS"}));
        std::promise<void> stop;
        auto stopped = stop.get_future();
        // Same guard as in WindowRun. It uses this pass's shell and future by reference, so it is
        // joined before either is destroyed.
        std::thread watchdog([&] {
            if (stopped.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
                ADD_FAILURE() << "no exit";
                shell.request_exit(1);
            }
        });
        // A signal counts as an ordinary exit: the loop ends with code 0 instead of the process
        // being killed.
        EXPECT_EQ(shell.run(), 0);
        stop.set_value();
        watchdog.join();
        EXPECT_EQ(events, (std::vector<RunEvent> {RunEvent::ExitRequested, RunEvent::Exit}));
        // Closing removes the window from the shell, while after a signal it can still be looked
        // up once the loop has ended.
        EXPECT_EQ(shell.window("main") == nullptr, how == 0);
    }
}

// The program started again by the restart test: it only leaves its mark. Disabled: only the
// restart runs it.
TEST(GtkShell, DISABLED_RestartMark)
{
    auto mark = qv::env::get("QV_TEST_RESTART_MARK");
    ASSERT_TRUE(mark) << "run by the restart test with QV_TEST_RESTART_MARK";
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement.
    std::ofstream(*mark) << "started again\n";
}

TEST(GtkShell, RestartEndsTheLoopAndStartsTheProgramAgainWithItsArguments)
{
    qv::testing::TempHome home;
    auto mark = home.path() / "restarted";
    // Set in this process so that the restarted program inherits it. It is cleared both after
    // run() and on the skip path, to keep it from later tests.
    qv::env::set("QV_TEST_RESTART_MARK", mark.string());
    // The restarted program is this test binary. These arguments limit it to the mark test;
    // without them it would run the whole suite again, this test included.
    auto made = gtk::GtkShell::create({.web_data_dir = std::filesystem::path(), .args = {"--gtest_filter=GtkShell.DISABLED_RestartMark", "--gtest_also_run_disabled_tests"}});
    if (!made) {
        qv::env::unset("QV_TEST_RESTART_MARK");
        QV_SKIP() << "no display: " << made.error().message;
    }
    std::vector<RunEvent> events;
    (*made)->add_run_event_callback([&](RunEvent e) { events.push_back(e); });
    (*made)->request_restart();
    // The restart was requested before the loop began, and run() still has to report both events
    // and return 0.
    EXPECT_EQ((*made)->run(), 0);
    qv::env::unset("QV_TEST_RESTART_MARK");
    EXPECT_EQ(events, (std::vector<RunEvent> {RunEvent::ExitRequested, RunEvent::Exit}));
    // The new process runs on its own, so run() returning does not mean the mark is there yet. 300
    // checks, 100 ms apart, allow it about 30 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(mark));
}

namespace {

// The visible message dialogs of the application, on the GUI thread.
std::vector<GtkWidget*> message_dialogs()
{
    std::vector<GtkWidget*> out;
    // The list belongs to the caller but the widgets in it do not, so only the list is freed. Use
    // the returned pointers within the same piece of GUI-thread work, before a dialog can be
    // destroyed.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            out.push_back(GTK_WIDGET(l->data));
    g_list_free(all);
    return out;
}

// `entry` is what the field held before the reply was typed, which for a prompt is its default
// text. It stays empty for dialogs without a field.
struct SeenDialog {
    std::string title;
    std::string text;
    std::string entry;
};

// Answers the next dialog with OK, typing `reply` into its entry when it has one.
std::optional<SeenDialog> answer_dialog(gtk::GtkShell& shell, const std::string& reply)
{
    // The dialog may not be up yet when this is called, so it looks up to 300 times, 100 ms apart,
    // and gives back nothing after about 30 seconds.
    for (int i = 0; i < 300; ++i) {
        std::optional<SeenDialog> seen;
        // Finding, reading and answering happen in one turn of the GUI thread, so the dialog
        // cannot go away halfway. Blocking also keeps the references to `seen` and `reply` valid.
        shell.run_on_main_thread_blocking([&] {
            auto dialogs = message_dialogs();
            if (dialogs.empty())
                return;
            GtkWidget* dialog = dialogs.front();
            SeenDialog d;
            d.title = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
            gchar* text = nullptr;
            // Reading a string property this way returns a copy, which is freed once it is in `d`.
            g_object_get(dialog, "text", &text, nullptr);
            d.text = text ? text : "";
            g_free(text);
            GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
            for (GList* c = children; c; c = c->next)
                if (GTK_IS_ENTRY(c->data)) {
                    // Read before the next line overwrites it, or the default text would be lost.
                    d.entry = gtk_entry_get_text(GTK_ENTRY(c->data));
                    gtk_entry_set_text(GTK_ENTRY(c->data), reply.c_str());
                }
            g_list_free(children);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            seen = d;
        });
        if (seen)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

} // namespace

// The gateway page tries four operations, reports them through qv_module_list and moves to the own
// page. That page tries its own set, reports through qv_test_ops, and raises an alert, a confirm
// and a prompt, whose results come with qv_test_done.
TEST(GtkShell, ShellOperationsFromOwnAndGatewayPagesAndOwnDialogs)
{
    qv::testing::TempHome home;
    StandInGateway gateway;
    if (!gateway.running())
        QV_SKIP() << "port 28789 is taken by another program";
    // The gateway's page may read its window but not restart the application, copy or start
    // programs; its alert stays the web view's own.
    gateway.page("/chat", R"HTML(<!doctype html><html><body><script>
      var b = window.__QV_BRIDGE__, out = {};
      function note(name, p) { return p.then(function (r) { out[name] = r; }, function (e) { out[name] = 'refused: ' + e; }); }
      note('title', b.invoke('window.title', {}))
        .then(function () { return note('restart', b.invoke('process.restart', {})); })
        .then(function () { return note('clip', b.invoke('clipboard_write_text', { text: 'x' })); })
        .then(function () { return note('exec', b.invoke('child_process.execute', { program: 'binaries/quorvane-launcher', sidecar: true, args: ['--gateway-port', '0000'] })); })
        .then(function () { return b.invoke('qv_module_list', out); })
        .then(function () { location.href = 'qv://localhost/'; });
    </script></body></html>)HTML");

    // note() stores a result or a "refused: ..." text and resolves either way, so one refusal does
    // not stop the chain. The two launcher calls differ in the port alone: '0000' has the four
    // digits the pattern asks for, '1' does not.
    WindowRun run("http://127.0.0.1:28789/chat", R"JS(
      if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
        var b = window.__QV_BRIDGE__, out = {};
        function note(name, p) { return p.then(function (r) { out[name] = r; }, function (e) { out[name] = 'refused: ' + e; }); }
        note('name', b.invoke('app.name', {}))
          .then(function () { return note('title', b.invoke('window.title', {})); })
          .then(function () { return note('size', b.invoke('window.inner_size', {})); })
          .then(function () { return note('monitors', b.invoke('window.available_monitors', {})); })
          .then(function () { return note('joined', b.invoke('path.join', { paths: ['a', 'b'] })); })
          .then(function () { return note('exec', b.invoke('child_process.execute', { program: 'binaries/quorvane-launcher', sidecar: true, args: ['--gateway-port', '0000'] })); })
          .then(function () { return note('badPort', b.invoke('child_process.execute', { program: 'binaries/quorvane-launcher', sidecar: true, args: ['--gateway-port', '1'] })); })
          .then(function () { return b.invoke('qv_test_ops', out); })
          .then(function () {
            alert('Saved.');
            out.confirmed = confirm('Delete the task?');
            out.prompted = prompt('Name?', 'draft');
            b.invoke('qv_test_done', out);
          });
      });
    )JS");
    SKIP_WITHOUT_DISPLAY(run);
    std::vector<SeenDialog> dialogs;
    std::thread answering;
    auto calls = run.run([&](const Call& call) -> std::optional<CommandOutcome> {
        // The alert comes up only after the page has this call's reply, and it then blocks the
        // page's script. Waiting for dialogs inside the handler would hold back that reply, so
        // another thread answers them.
        if (call.command == "qv_test_ops")
            answering = std::thread([&] {
                // One reply each for the alert, the confirm and the prompt, in that order. The
                // first two have no field to type into, so their text goes unused. A dialog that
                // never shows leaves the list short, which the size check below reports.
                for (const char* reply : {"", "", "renamed"})
                    if (auto seen = answer_dialog(run.shell(), reply))
                        dialogs.push_back(*seen);
            });
        if (call.command == "qv_test_done")
            return std::nullopt;
        return OrderedJson(nullptr);
    });
    // The thread exists only if qv_test_ops arrived. Joining it ends its writes to `dialogs`
    // before they are read, and destroying a thread that is still joinable would terminate the
    // program.
    if (answering.joinable())
        answering.join();

    const Call* gateway_report = nullptr;
    const Call* own_report = nullptr;
    const Call* done = nullptr;
    for (const auto& c : calls) {
        // The own page's interface may send qv_module_list too; the "restart" key marks the report
        // of the gateway page.
        if (c.command == "qv_module_list" && c.args.contains("restart"))
            gateway_report = &c;
        if (c.command == "qv_test_ops")
            own_report = &c;
        if (c.command == "qv_test_done")
            done = &c;
    }
    ASSERT_NE(gateway_report, nullptr);
    EXPECT_EQ(gateway_report->args["title"], "test");
    EXPECT_EQ(gateway_report->args["restart"], "refused: Command process.restart not allowed by ACL");
    EXPECT_EQ(gateway_report->args["clip"], "refused: Command clipboard_write_text not allowed by ACL");
    EXPECT_EQ(gateway_report->args["exec"], "refused: Command child_process.execute not allowed by ACL");

    ASSERT_NE(own_report, nullptr);
    const Json& out = own_report->args;
    EXPECT_EQ(out["name"], "Quorvane");
    EXPECT_EQ(out["title"], "test");
    EXPECT_GT(out["size"]["width"].get<int>(), 0);
    ASSERT_TRUE(out["monitors"].is_array());
    EXPECT_FALSE(out["monitors"].empty());
    EXPECT_EQ(out["joined"], "a/b");
    // The launcher was allowed to run and ended with code 1. A refusal would have left a text here
    // instead of an object with a code.
    EXPECT_EQ(out["exec"]["code"], 1) << out.dump();
    // Positions count from 0: '--gateway-port' is 0 and '1' is at 1. A single digit does not meet
    // the four or five required.
    EXPECT_EQ(out["badPort"], "refused: scoped command argument at position 1 was found, but failed regex validation ^[0-9]{4,5}$");

    ASSERT_EQ(dialogs.size(), 3u);
    for (const auto& d : dialogs)
        EXPECT_EQ(d.title, "Quorvane");
    EXPECT_EQ(dialogs[0].text, "Saved.");
    EXPECT_EQ(dialogs[1].text, "Delete the task?");
    EXPECT_EQ(dialogs[2].text, "Name?");
    EXPECT_EQ(dialogs[2].entry, "draft");
    ASSERT_NE(done, nullptr);
    // answer_dialog responds with OK, which confirm() reports as true and prompt() as the typed
    // text instead of its default.
    EXPECT_EQ(done->args["confirmed"], true);
    EXPECT_EQ(done->args["prompted"], "renamed");
}
