/*
 * Drives a HeadlessShell the way the program and its pages would, and checks what comes back. Page
 * loads, posted tasks and run events go through the shell's loop, so the tests call drain() before
 * they read what callbacks recorded. Commands take another path: invoke() passes the access check,
 * the handler runs off the loop thread, and the reply comes back through a future. Callbacks write
 * into locals of the test by reference, so a test has to let pending work finish before it
 * compares or returns.
 */
#include "shell/headless_shell.h"

#include <atomic>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "shell_config/permissions.h"
#include "core/env.h"
#include "support/temp_home.h"

using namespace qv::shell;
using qv::Json;

namespace {

// The program's access table, plus a command of the tests' own for the application's own pages.
qv::Result<void> with_test_commands(std::string_view name, std::string_view window_label, std::string_view url)
{
    // Both conditions have to hold: the same name from a gateway or foreign page falls through to
    // check_access, like every other command.
    if (name == "qv_test_echo" && qv::shell_config::classify_page(url) == qv::shell_config::PageKind::Own)
        return {};
    return qv::shell_config::check_access(name, window_label, url);
}

// One page-load callback as it was seen. The thread check is made inside the callback and kept in
// on_loop, because the assertions run later on the test's thread.
struct Load {
    std::string url;
    PageLoadEvent event;
    bool on_loop;
};

} // namespace

// A new window loads the app page by itself, so one navigate() makes four events: Started and
// Finished for the app page at 0 and 1, then the same pair for the chat address at 2 and 3.
TEST(HeadlessShell, NavigateFiresStartedThenFinishedOnTheLoopThread)
{
    HeadlessShell shell;
    std::mutex m;
    std::vector<Load> loads;
    WindowOptions opts;
    opts.label = "main";
    opts.on_page_load = [&](Window& w, const std::string& url, PageLoadEvent ev) {
        EXPECT_EQ(w.label(), "main");
        // The callback runs on the loop thread while the vector belongs to the test's thread, so
        // both sides take the lock.
        std::lock_guard lock(m);
        loads.push_back({url, ev, shell.on_main_thread()});
    };
    auto made = shell.create_window(std::move(opts));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE((*made)->navigate("http://127.0.0.1:28789/chat?session=1"));
    // The loads are delivered on the loop, so without the drain the count below could be read
    // before all four have arrived.
    shell.drain();

    std::lock_guard lock(m);
    ASSERT_EQ(loads.size(), 4u);
    EXPECT_EQ(loads[0].url, shell.app_page_url());
    EXPECT_EQ(loads[0].event, PageLoadEvent::Started);
    EXPECT_EQ(loads[1].event, PageLoadEvent::Finished);
    EXPECT_EQ(loads[3].url, "http://127.0.0.1:28789/chat?session=1");
    for (const auto& l : loads)
        EXPECT_TRUE(l.on_loop);
    EXPECT_EQ((*made)->url().value(), "http://127.0.0.1:28789/chat?session=1");
}

TEST(HeadlessShell, LabelsAreUniqueAndClosedWindowsAreGone)
{
    HeadlessShell shell;
    auto first = shell.create_window({.label = "main"});
    ASSERT_TRUE(first);
    // A taken label and an empty one are both refused, and the refusal leaves the first window
    // registered under its label.
    EXPECT_FALSE(shell.create_window({.label = "main"}));
    EXPECT_FALSE(shell.create_window({.label = ""}));
    EXPECT_EQ(shell.window("main"), *first);
    EXPECT_EQ(shell.window("quorvane-chat"), nullptr);

    // The test still holds the window after close(), so its methods can be called on it; they have
    // to answer with a failure once the window is gone.
    ASSERT_TRUE((*first)->close());
    EXPECT_EQ(shell.window("main"), nullptr);
    EXPECT_FALSE((*first)->url());
    EXPECT_FALSE((*first)->navigate("qv://localhost/"));
    // The label is free again.
    EXPECT_TRUE(shell.create_window({.label = "main"}));
}

TEST(HeadlessShell, PendingLoadOfAWindowThatIsGoneIsDropped)
{
    HeadlessShell shell;
    int calls = 0;
    std::mutex gate;
    gate.lock();
    // The task waits for the gate that the test holds, so the load queued by create_window()
    // cannot run until close() has taken the window away. Without it the load could win the race
    // and raise calls above 0.
    shell.run_on_main_thread([&] { std::lock_guard hold(gate); }); // keeps the loop busy
    {
        auto made = shell.create_window({.label = "main", .on_page_load = [&](Window&, const std::string&, PageLoadEvent) { ++calls; }});
        ASSERT_TRUE(made);
        ASSERT_TRUE((*made)->close());
    }
    gate.unlock();
    // The drain comes after the unlock, as the loop is stuck in the task until then. It gives the
    // queued load its chance to fire before the count is read.
    shell.drain();
    EXPECT_EQ(calls, 0);
}

// The inner call is made while the outer task still occupies the loop. If it were queued and
// waited for, the loop would wait for itself, so it has to run in place. Plain bools are enough,
// since each blocking call returns after its task has run.
TEST(HeadlessShell, BlockingRunWaitsAndNestsWithoutDeadlock)
{
    HeadlessShell shell;
    bool inner = false;
    bool outer_on_loop = false;
    shell.run_on_main_thread_blocking([&] {
        outer_on_loop = shell.on_main_thread();
        shell.run_on_main_thread_blocking([&] { inner = true; });
    });
    EXPECT_TRUE(outer_on_loop);
    EXPECT_TRUE(inner);
    EXPECT_FALSE(shell.on_main_thread());
}

// The first code stands: after requests with 3 and then 4, both the waiter and the callback see 3,
// and the callback runs a single time.
TEST(HeadlessShell, ExitIsRequestedOnceAndReachesTheCallback)
{
    HeadlessShell shell;
    std::vector<int> seen;
    shell.set_exit_callback([&](int code) { seen.push_back(code); });
    shell.request_exit(3);
    shell.request_exit(4);
    EXPECT_EQ(shell.wait_for_exit(std::chrono::seconds(5)), 3);
    // Lets anything still queued run first, so that a second callback with 4 would show up in
    // seen.
    shell.drain();
    EXPECT_EQ(seen, std::vector<int> {3});
}

// A broadcast succeeds with no window open and is recorded with the target "*". A send to a
// missing label fails and leaves no record, which is why three sends give two events.
TEST(HeadlessShell, EventsToAMissingWindowFail)
{
    HeadlessShell shell;
    EXPECT_TRUE(shell.emit("qv:module-installed", {{"id", "voice"}}));
    EXPECT_FALSE(shell.emit_to("main", "prose:chunk", {}));
    ASSERT_TRUE(shell.create_window({.label = "main"}));
    EXPECT_TRUE(shell.emit_to("main", "prose:chunk", {{"text", "a"}}));
    auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[1].payload["text"], "a");
}

// An absolute XDG_DATA_HOME wins. A relative, blank or unset one falls back to .local/share under
// HOME, so "relative/data" with /home/u gives the path under /home/u/.local/share. With neither
// variable there is no directory at all.
TEST(ShellDirectories, DataDirFollowsTheXdgRule)
{
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/com.brenmoor.quorvane"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.brenmoor.quorvane"},
        {"  ", "/home/u", "/home/u/.local/share/com.brenmoor.quorvane"},
        {std::nullopt, "/home/u", "/home/u/.local/share/com.brenmoor.quorvane"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // The environment belongs to the whole process, so the old values are put back at the end; a
    // variable that was unset is unset again, not left as an empty string.
    auto old_xdg = qv::env::get("XDG_DATA_HOME");
    auto old_home = qv::env::get("HOME");
    HeadlessShell shell;
    for (const auto& c : cases) {
        c.xdg ? qv::env::set("XDG_DATA_HOME", *c.xdg) : qv::env::unset("XDG_DATA_HOME");
        c.home ? qv::env::set("HOME", *c.home) : qv::env::unset("HOME");
        // One shell serves all the cases, so the directory has to be worked out from the
        // environment at each call and not kept from the first.
        auto got = shell.app_data_dir();
        if (c.want)
            EXPECT_EQ(got.value_or("<none>"), std::filesystem::path(*c.want));
        else
            EXPECT_FALSE(got);
    }
    old_xdg ? qv::env::set("XDG_DATA_HOME", *old_xdg) : qv::env::unset("XDG_DATA_HOME");
    old_home ? qv::env::set("HOME", *old_home) : qv::env::unset("HOME");
}

TEST(HeadlessShellCommands, RunOneAtATimeInArrivalOrderOffTheGuiThread)
{
    HeadlessShell shell(with_test_commands);
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running {0};
    bool overlapped = false, on_gui = false;
    shell.set_command_handler([&](const std::string& command, Json args, const CommandCaller& caller, CommandReply reply) {
        // fetch_add returns the count before the increment, so anything but 0 means another
        // handler has not yet reached its fetch_sub.
        if (running.fetch_add(1) != 0)
            overlapped = true;
        on_gui |= shell.on_main_thread();
        // Keeps each handler running for a while, so that two at once would be likely to overlap
        // and be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard lock(m);
            order.push_back(args["n"].get<int>());
        }
        running.fetch_sub(1);
        // The reply comes last: once all the futures below are ready, order and the two flags have
        // their final values and can be read without the lock.
        reply(qv::OrderedJson {{"cmd", command}, {"origin", caller.origin}, {"window", caller.window_label}});
    });
    std::vector<std::future<CommandOutcome>> answers;
    for (int n = 0; n < 20; ++n)
        answers.push_back(shell.invoke("main", "qv://localhost/index.html", "qv_test_echo", {{"n", n}}));
    for (auto& a : answers) {
        auto got = a.get();
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["origin"], "qv://localhost");
        EXPECT_EQ((*got)["window"], "main");
    }
    std::vector<int> want(20);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(order, want);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_gui);
}

TEST(HeadlessShellCommands, RefusedCallsNeverReachTheHandlerAndEveryCallIsAnsweredOnce)
{
    // A failing command is written to the log.
    qv::testing::TempHome home;
    HeadlessShell shell;
    std::atomic<int> reached {0};
    // The handler misbehaves in two ways: it replies twice to one command, and for any other it
    // throws without replying.
    shell.set_command_handler([&](const std::string& command, Json, const CommandCaller&, CommandReply reply) {
        ++reached;
        if (command == "qv_module_call") {
            reply(qv::OrderedJson("first"));
            reply(qv::OrderedJson("second"));
            return;
        }
        throw std::runtime_error("boom");
    });
    auto refused = shell.invoke("main", "http://127.0.0.1:28789/chat", "qv_secret_list", {}).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Command qv_secret_list not allowed by ACL");
    EXPECT_EQ(reached.load(), 0);

    // The future can hold one answer, so the second reply has to be dropped without disturbing
    // "first".
    auto twice = shell.invoke("main", "http://127.0.0.1:28789/chat", "qv_module_call", {}).get();
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, "first");
    // An own page may make the call that the gateway page was refused, so it reaches the throw.
    // The shell then answers in the handler's place, with the exception's text in the error.
    auto thrown = shell.invoke("main", "qv://localhost/", "qv_secret_list", {}).get();
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().get<std::string>().find("boom"), std::string::npos);
    // One for the double reply and one for the throw; the refused call adds nothing.
    EXPECT_EQ(reached.load(), 2);
}

// A single request raises both events, and comparing the whole vector also rules out repeats.
TEST(HeadlessShellCommands, ExitRaisesBothRunEventsInOrder)
{
    HeadlessShell shell;
    std::vector<RunEvent> seen;
    shell.add_run_event_callback([&](RunEvent e) { seen.push_back(e); });
    shell.request_exit(0);
    shell.drain();
    EXPECT_EQ(seen, (std::vector<RunEvent> {RunEvent::ExitRequested, RunEvent::Exit}));
}

TEST(HeadlessShellCommands, ClipboardTextWritesAreTheShellsOwnAndOnlyForOwnPages)
{
    HeadlessShell shell;
    // The handler is there to be missed: the count stays 0 even for the write that succeeds, which
    // shows that the shell answers this command itself.
    std::atomic<int> reached {0};
    shell.set_command_handler([&](const std::string&, Json, const CommandCaller&, CommandReply reply) {
        ++reached;
        reply(qv::OrderedJson(nullptr));
    });
    EXPECT_TRUE(shell.invoke("main", "qv://localhost/", "clipboard_write_text", {{"text", "copied"}}).get());
    auto gateway = shell.invoke("main", "http://127.0.0.1:28789/chat", "clipboard_write_text", {{"text", "x"}}).get();
    ASSERT_FALSE(gateway);
    EXPECT_EQ(gateway.error(), "Command clipboard_write_text not allowed by ACL");
    auto missing = shell.invoke("main", "qv://localhost/", "clipboard_write_text", Json::object()).get();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().get<std::string>().find("missing required key text"), std::string::npos) << missing.error();
    // Neither the refused call nor the one without text leaves anything on the clipboard.
    EXPECT_EQ(shell.clipboard(), std::vector<std::string> {"copied"});
    EXPECT_EQ(reached.load(), 0);
}
