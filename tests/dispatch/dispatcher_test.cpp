/*
 * Tests how commands travel from a caller through the dispatcher to the arm registered for them,
 * and how the answer comes back. Most cases fill a Registry with small lambdas under real command
 * names, build a Dispatcher over it and the fixture's dependencies, then call it through invoke()
 * or the shell handler. A Waiter turns the reply callback into a future the test can block on. The
 * first tests check the command table and the registry by themselves; later ones cover argument
 * decoding, asynchronous replies, shutdown and failing arms. The threaded tests use promises to
 * fix the order of events, so their steps must not be rearranged.
 */
#include "dispatch/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "cloud/client.h"
#include "dispatch/command_names.h"
#include "pairing/commands.h"
#include "tasks/commands.h"
#include "tasks/task_records.h"
#include "terminals/commands.h"
#include "credential_store/memory_store.h"
#include "core/clock.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"
#include "shell/headless_shell.h"
#include "support/children.h"
#include "support/cloud_client.h"
#include "core/thread.h"

namespace qv::dispatch {
namespace {

using Outcome = shell::CommandOutcome;
using namespace std::chrono_literals;

// Waits for one reply of a call handed to the dispatcher.
struct Waiter {
    std::promise<Outcome> promise;
    // Declared after the promise because its initialiser reads it; members are initialised in the
    // order of declaration.
    std::future<Outcome> future = promise.get_future();
    shell::CommandReply reply()
    {
        // The callback keeps a pointer to this Waiter, so the Waiter has to outlive the call. It
        // can be used once: a second set_value would throw.
        return [this](Outcome o) { promise.set_value(std::move(o)); };
    }
    Outcome get() { return future.get(); }
};

// Gives the error as text for comparing. A success, or an error that is a JSON object, gives a
// placeholder instead, so the caller's comparison fails with a readable message and nothing is
// read from the wrong side of the outcome.
std::string error_text(const Outcome& outcome)
{
    EXPECT_FALSE(outcome.has_value());
    if (outcome || !outcome.error().is_string())
        return "<not an error text>";
    return outcome.error().get<std::string>();
}

// Holds one set of real or in-memory dependencies for each test. The order of the fields matters:
// the vault is built with m_store, and m_deps names the fields above it, so it stays last.
class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() = default;

    Outcome call(Dispatcher& dispatcher, const std::string& command, Json args = Json::object())
    {
        Waiter waiter;
        // A name outside the table makes invoke return false without using the reply, so waiting
        // for it would block forever. In the other case get() blocks until the answer is in, which
        // keeps the local Waiter alive long enough.
        if (!dispatcher.invoke(command, std::move(args), waiter.reply()))
            return std::unexpected(OrderedJson("<not in table>"));
        return waiter.get();
    }

    shell::HeadlessShell m_shell;
    AppState m_state;
    credential_store::MemoryStore m_store;
    // The vault's directory lookup fails on purpose, so no test here can come to depend on files
    // on disk.
    secrets::Vault m_vault { [] { return Result<std::filesystem::path>(fail("no data directory in this test")); }, m_store,
                             "qv.test", system_clock() };
    secrets_friendly::EphemeralPool m_ephemerals;
    cloud::Client m_cloud = qv::testing::account_client();
    Deps m_deps { .shell = m_shell, .state = m_state, .vault = m_vault, .ephemerals = m_ephemerals, .credentials = m_store, .clock = system_clock(),
                  .cloud = m_cloud };
};

TEST(CommandTable, HoldsEveryCommandOnceWithItsMode)
{
    auto names = command_name_list();
    ASSERT_EQ(names.size(), 106u);
    // A set drops repeats, so equal sizes prove that no name is listed twice. Adding or removing a
    // command means changing the count above.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

    std::set<std::string> async;
    for (const auto& entry : command_names()) {
        if (entry.mode == CommandMode::Async)
            async.emplace(entry.name);
    }
    // The sets are compared whole, so the test fails both when a listed command becomes
    // synchronous and when another becomes asynchronous without being added here.
    const std::set<std::string> expected {
        "didideza_open_window", "qv_send_attachments_to_chat", "qv_tasks_page", "qv_task_add", "qv_task_update",
        "qv_task_done", "qv_task_delete", "qv_task_sync", "qv_task_login", "qv_agent_task_list",
        "qv_agent_task_create", "qv_agent_task_update", "qv_agent_task_delete", "qv_agent_run_now",
        "qv_agent_run_list", "qv_agent_run_acknowledge", "qv_agent_storage_quota", "qv_agent_pending_artifacts",
        "qv_agent_artifact_detail", "qv_agent_scheduler_status", "qv_agent_background_runner_status",
        // A workflow compile may take long; it must not hold up the synchronous lane.
        "prose_compile",
        // A module program or a download may run long: they must not hold the synchronous lane.
        "qv_module_call", "qv_module_install_url",
    };
    EXPECT_EQ(async, expected);
}

TEST(CommandTable, LookupIsExact)
{
    EXPECT_NE(find_command("qv_terminal_poll"), nullptr);
    // Each name is one small step from a real one: other case, a space at either end, a missing or
    // an extra last letter, nothing at all. None may match, so lookup neither trims, folds case
    // nor accepts prefixes.
    for (auto name : { "QV_TERMINAL_POLL", "qv_terminal_poll ", " qv_terminal_poll", "qv_terminal_pol", "",
                       "qv_get_quota_", "back_to_dashboard" })
        EXPECT_EQ(find_command(name), nullptr) << name;
}

TEST(Registry, RefusesDuplicatesUnknownNamesAndWrongModes)
{
    // Catches an arm added twice by two subsystems, for a misspelt name, or with the wrong mode.
    Registry registry;
    auto sync = [](Call&) -> ArmResult { return OrderedJson(1); };
    auto async = [](Call&, std::function<void(ArmResult)> reply) { reply(OrderedJson(2)); };
    // The first arm is good and leaves no problem behind. The four calls after the next check are
    // each wrong in one way, and the registry records a text for each instead of throwing.
    registry.add("qv_list_tools", sync);
    EXPECT_EQ(registry.problems(), std::vector<std::string>());
    registry.add("qv_list_tools", sync);
    registry.add("qv_list_toolz", sync);
    registry.add_async("qv_get_tier", async);
    registry.add("qv_task_add", sync);
    const std::vector<std::string> expected {
        "arm for qv_list_tools registered twice",
        "arm registered for qv_list_toolz, which is not a command of the table",
        "arm for qv_get_tier registered as asynchronous but the command is synchronous",
        "arm for qv_task_add registered as synchronous but the command is asynchronous",
    };
    // Compared as a list, so the problems must also come in the order of the bad registrations.
    EXPECT_EQ(registry.problems(), expected);
    EXPECT_TRUE(registry.has("qv_list_tools"));
    // An arm with the wrong mode is not kept, while the duplicate above left qv_list_tools with an
    // arm.
    EXPECT_FALSE(registry.has("qv_get_tier"));
    EXPECT_FALSE(registry.has("qv_task_add"));

    // Once every subsystem has added its arms, every other name of the table is reported.
    Registry one;
    one.add("qv_list_tools", sync);
    one.require_every_command();
    // With one arm added, each of the other names gives one problem: 106 names make 105 problems.
    ASSERT_EQ(one.problems().size(), command_name_list().size() - 1);
    EXPECT_EQ(std::count(one.problems().begin(), one.problems().end(), "no arm registered for first_run_report"), 1);
    EXPECT_EQ(std::count(one.problems().begin(), one.problems().end(), "no arm registered for qv_list_tools"), 0);
}

TEST_F(DispatcherTest, ShellHandlerAnswersUnknownNamesAndNamesWithoutAnArm)
{
    // An empty registry separates the two kinds of failure: a name outside the table is "not
    // found", a name inside it has "no arm registered".
    Registry none;
    Dispatcher dispatcher(none, m_deps, 1);
    auto handler = dispatcher.handler();
    struct Case {
        std::string command;
        std::string expected;
    };
    // A name of the table without an arm is a programming error; the page still gets an answer.
    const Case cases[] = {
        { "First_run_report", "Command First_run_report not found" },
        { "first_run_report ", "Command first_run_report  not found" },
        { "nope", "Command nope not found" },
        { "first_run_report", "command first_run_report failed: no arm registered" },
        { "qv_tasks_page", "command qv_tasks_page failed: no arm registered" },
    };
    for (const auto& c : cases) {
        Waiter waiter;
        handler(c.command, Json::object(), shell::CommandCaller {}, waiter.reply());
        EXPECT_EQ(error_text(waiter.get()), c.expected) << c.command;
    }
    // The handler answers an unknown name itself, but invoke only returns false and must leave the
    // reply alone. The caller has to look at the result.
    EXPECT_FALSE(dispatcher.invoke("nope", Json::object(), [](Outcome) { FAIL() << "no reply expected"; }));
}

TEST_F(DispatcherTest, HandlerOutlivingTheDispatcherRefusesCalls)
{
    shell::CommandHandler handler;
    {
        Registry none;
        Dispatcher dispatcher(none, m_deps, 1);
        // The handler is copied out of the block, so the call below happens after both the
        // dispatcher and its registry are gone.
        handler = dispatcher.handler();
    }
    Waiter waiter;
    handler("qv_list_tools", Json::object(), shell::CommandCaller {}, waiter.reply());
    // The registry had no arm for this command, yet the text speaks of shutdown and not of a
    // missing arm, so the handler noticed the end of the dispatcher first.
    EXPECT_EQ(error_text(waiter.get()), "command qv_list_tools not run: the application is shutting down");
}

// Exit gives up waiting for a command in flight: the shell's thread goes on at once, a call
// queued behind it is refused, the command still finishes (busy until then) and the
// dispatcher's end waits for it before its arms go.
TEST_F(DispatcherTest, ReleaseLetsTheShellGoWhileACommandRuns)
{
    std::promise<void> entered;
    std::promise<void> go;
    auto go_future = go.get_future().share();
    std::atomic<bool> finished { false };
    Registry arms;
    arms.add("qv_list_tools", [&](Call&) -> ArmResult {
        // Tells the test that the arm is running. A promise can be set once, so a second run of
        // this arm would throw here; the second call below must be refused before it gets this
        // far.
        entered.set_value();
        go_future.wait();
        finished = true;
        return OrderedJson("late");
    });
    auto dispatcher = std::make_unique<Dispatcher>(arms, m_deps, 1);
    auto handler = dispatcher->handler();
    auto release = dispatcher->releaser();

    Waiter first;
    // A synchronous command holds its caller until it is answered or released, so the call needs a
    // thread of its own; made here, it would keep the test from reaching release().
    std::thread shell_thread([&] { handler("qv_list_tools", Json::object(), shell::CommandCaller {}, first.reply()); });
    entered.get_future().wait();
    EXPECT_TRUE(dispatcher->busy());
    release();
    shell_thread.join(); // would hang here if the handler still waited for the arm

    Waiter second;
    handler("qv_list_tools", Json::object(), shell::CommandCaller {}, second.reply());
    EXPECT_EQ(error_text(second.get()), "command qv_list_tools not run: the application is shutting down");
    // A wait of zero only asks whether the answer is there. It is not, as the arm still waits for
    // `go`: releasing the caller has not answered the call.
    EXPECT_EQ(first.future.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(dispatcher->busy());

    // The arm is let go from another thread, because the reset below blocks this one until the arm
    // ends. The 50 ms make it likely that the reset is already waiting by then.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        go.set_value();
    });
    dispatcher.reset();
    // True right after the reset only if the dispatcher's end waited for the arm.
    EXPECT_TRUE(finished);
    later.join();
    // The late answer still reaches its reply; the shell's own reply path drops it.
    EXPECT_EQ(first.get(), Outcome(OrderedJson("late")));
}

// A page's synchronous call crosses two threads: the window's (here the test's) and the
// dispatcher's lane, where the bridge reads and checks it and the arm runs; the bridge keeps
// no thread of its own between them.
TEST_F(DispatcherTest, APagesCallRunsOnTheLaneWithNoThreadBetween)
{
    Registry arms;
    // The arm answers with the name of the thread it runs on, which makes the lane visible to the
    // test.
    arms.add("qv_list_tools", [](Call&) -> ArmResult { return OrderedJson(current_thread_name()); });
    Dispatcher dispatcher(arms, m_deps, 1);
    m_shell.set_command_handler(dispatcher.handler(), dispatcher.lane());
    auto answer = m_shell.invoke("main", m_shell.app_page_url(), "qv_list_tools", Json::object()).get();
    // The shell belongs to the fixture and outlives the local dispatcher, so the handler and lane
    // are taken out of it first.
    m_shell.set_command_handler({});
    ASSERT_TRUE(answer) << answer.error().dump();
    EXPECT_EQ(*answer, "qv-sync-calls");
    EXPECT_EQ(testing::thread_names().count("qv-commands"), 0u);
}

// Arms shaped like the real ones, to drive the decoding rules through the dispatcher.
Registry decoding_arms(std::atomic<int>& bodies_run)
{
    Registry arms;
    arms.add("qv_terminal_poll", ([&](Call& call) -> ArmResult {
                     auto id = TRY(call.args.text("id"));
                     auto since = TRY(call.args.u64("sinceSeq"));
                     ++bodies_run;
                     return OrderedJson { { "id", id }, { "since", since } };
                 }));
    arms.add("qv_calendar_update_event", ([&](Call& call) -> ArmResult {
                     (void)TRY(call.args.i64("eventId"));
                     ++bodies_run;
                     return OrderedJson(nullptr);
                 }));
    arms.add("qv_revoke_device", ([&](Call& call) -> ArmResult {
                     (void)TRY(call.args.uuid("deviceId"));
                     ++bodies_run;
                     return OrderedJson(nullptr);
                 }));
    arms.add("qv_ui_read_file", ([&](Call& call) -> ArmResult {
                     (void)TRY(call.args.text("path"));
                     // An optional argument has three outcomes: a number, absent, or a fault that
                     // ends the arm. The answer "default" makes the absent case visible.
                     auto max = TRY(call.args.opt_u64("maxBytes"));
                     ++bodies_run;
                     return OrderedJson(max ? OrderedJson(*max) : OrderedJson("default"));
                 }));
    arms.add_async("qv_task_add", ([&](Call& call, std::function<void(ArmResult)> reply) {
                     auto name = call.args.text("name");
                     // An asynchronous arm returns nothing, so a bad argument has to be sent
                     // through the reply, followed by a return so that the body does not run as
                     // well.
                     if (!name) {
                         reply(err_text(name.error().message));
                         return;
                     }
                     ++bodies_run;
                     reply(std::unexpected(to_reply(tasks::TaskCommandError { "not_found", "no such task" })));
                 }));
    return arms;
}

TEST_F(DispatcherTest, ArgumentErrorsStopBeforeTheBody)
{
    std::atomic<int> bodies_run = 0;
    auto arms = decoding_arms(bodies_run);
    Dispatcher dispatcher(arms, m_deps, 1);
    struct Case {
        std::string command;
        std::string args;
        std::string expected;
    };
    // Numbers are never rounded or wrapped to fit: 1.5 and 12.5 are refused as integers, -1 as a
    // u64, and 9223372036854775808, which is one more than the largest i64, as an i64.
    const Case cases[] = {
        { "qv_terminal_poll", R"({"id":"t1"})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: command qv_terminal_poll missing required key sinceSeq" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":-1})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: invalid value: integer `-1`, expected u64" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":1.5})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: invalid type: floating point `1.5`, expected u64" },
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":"3"})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: invalid type: string \"3\", expected u64" },
        // Only the first bad argument is reported.
        { "qv_terminal_poll", R"({"id":5,"sinceSeq":-1})",
          "invalid args `id` for command `qv_terminal_poll`: invalid type: integer `5`, expected a string" },
        { "qv_terminal_poll", R"({"id":null,"sinceSeq":1})",
          "invalid args `id` for command `qv_terminal_poll`: invalid type: null, expected a string" },
        { "qv_calendar_update_event", R"({"eventId":12.5})",
          "invalid args `eventId` for command `qv_calendar_update_event`: invalid type: floating point `12.5`, expected i64" },
        { "qv_calendar_update_event", R"({"eventId":9223372036854775808})",
          "invalid args `eventId` for command `qv_calendar_update_event`: invalid value: integer `9223372036854775808`, expected i64" },
        { "qv_revoke_device", R"({"deviceId":5})",
          "invalid args `deviceId` for command `qv_revoke_device`: invalid type: integer `5`, expected a formatted UUID string" },
        { "qv_task_add", R"({})",
          "invalid args `name` for command `qv_task_add`: command qv_task_add missing required key name" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(call(dispatcher, c.command, *parse_json(c.args))), c.expected) << c.command << " " << c.args;

    auto bad_uuid = error_text(call(dispatcher, "qv_revoke_device", *parse_json(R"({"deviceId":"not-a-uuid"})")));
    // Only the beginning is compared, since the rest of the text depends on what the UUID parser
    // found wrong.
    EXPECT_TRUE(bad_uuid.starts_with("invalid args `deviceId` for command `qv_revoke_device`: UUID parsing failed: "))
        << bad_uuid;
    // Holds after the whole table and the bad UUID, so no fault was found too late, after a body
    // had begun.
    EXPECT_EQ(bodies_run, 0);
}

TEST_F(DispatcherTest, GoodArgumentsReachTheBody)
{
    std::atomic<int> bodies_run = 0;
    auto arms = decoding_arms(bodies_run);
    Dispatcher dispatcher(arms, m_deps, 1);
    // Extra keys are ignored; an optional null is the same as absent.
    auto poll = call(dispatcher, "qv_terminal_poll", *parse_json(R"({"id":"t1","sinceSeq":7,"extra":[1]})"));
    ASSERT_TRUE(poll.has_value());
    EXPECT_EQ(dump_compact(*poll), R"({"id":"t1","since":7})");
    EXPECT_EQ(*call(dispatcher, "qv_ui_read_file", *parse_json(R"({"path":"a","maxBytes":null})")), "default");
    EXPECT_EQ(*call(dispatcher, "qv_ui_read_file", *parse_json(R"({"path":"a"})")), "default");
    EXPECT_EQ(*call(dispatcher, "qv_ui_read_file", *parse_json(R"({"path":"a","maxBytes":10})")), 10);
    // Upper-case hex digits are accepted in a UUID.
    EXPECT_TRUE(call(dispatcher, "qv_revoke_device", *parse_json(R"({"deviceId":"67E55044-10B1-426F-9247-BB680E5FE0C8"})")));

    // A task command's own failure is its error record, not a text.
    auto failed = call(dispatcher, "qv_task_add", *parse_json(R"({"name":"x"})"));
    ASSERT_FALSE(failed.has_value());
    // The error is a JSON object here, so it is compared as written JSON; error_text accepts
    // strings only.
    EXPECT_EQ(dump_compact(failed.error()), R"({"code":"not_found","message":"no such task"})");
    // One poll, three file reads, one device and one task make six. The task counts although it
    // failed, because it failed in its body and not in decoding.
    EXPECT_EQ(bodies_run, 6);
}

// A declared command's arm is handed its argument record, read once from the camelCase keys
// in declared order; a call whose arguments do not read gets the first fault and never
// reaches the arm, synchronous or not.
TEST_F(DispatcherTest, DeclaredArmsGetTheirArgumentRecordAndNeverABadOne)
{
    std::atomic<int> bodies_run = 0;
    Registry arms;
    arms.add(terminals::TERMINAL_POLL, [&](Call&, const terminals::TerminalPollArgs& a) -> ArmResult {
        ++bodies_run;
        return OrderedJson { { "id", a.id }, { "since", a.since_seq } };
    });
    arms.add(pairing::REVOKE_DEVICE, [&](Call&, const pairing::RevokeDeviceArgs& a) -> ArmResult {
        ++bodies_run;
        return OrderedJson(a.device_id.text);
    });
    // The fields of this command sit under a single `args` key, unlike those of the others here,
    // so a call looks like {"args":{"name":"x"}}.
    arms.add(tasks::TASK_ADD, [&](Call&, tasks::TaskAddCall a, Reply reply) {
        ++bodies_run;
        reply(OrderedJson { { "name", a.args.name }, { "date", a.args.date.value_or("none") } });
    });
    arms.add(tasks::TASK_DONE, [&](Call&, const tasks::TaskDoneArgs& a, Reply reply) {
        ++bodies_run;
        reply(OrderedJson { { "id", a.local_id }, { "completed", a.completed } });
    });
    EXPECT_EQ(arms.problems(), std::vector<std::string>());
    Dispatcher dispatcher(arms, m_deps, 1);

    struct Case {
        std::string command;
        std::string args;
        std::string answer; // the value, or the error text
        bool ok;
    };
    // The first row carries both spellings of a key: sinceSeq gives 7 and since_seq is ignored.
    // The second shows that since_seq alone counts as missing. A UUID in braces and capitals
    // reaches the arm in plain lower case, and a record may also come as an array, its values
    // taken by position: "x" is the name and the nulls are absent.
    const Case cases[] = {
        { "qv_terminal_poll", R"({"id":"t1","sinceSeq":7,"since_seq":1})", R"({"id":"t1","since":7})", true },
        { "qv_terminal_poll", R"({"id":"t1","since_seq":7})",
          "invalid args `sinceSeq` for command `qv_terminal_poll`: command qv_terminal_poll missing required key sinceSeq", false },
        { "qv_terminal_poll", R"({"id":5,"sinceSeq":"x"})",
          "invalid args `id` for command `qv_terminal_poll`: invalid type: integer `5`, expected a string", false },
        { "qv_revoke_device", R"({"deviceId":"{67E55044-10B1-426F-9247-BB680E5FE0C8}"})",
          R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", true },
        { "qv_task_add", R"({"args":{"name":"x","date":"2024-01-01"}})", R"({"name":"x","date":"2024-01-01"})", true },
        { "qv_task_add", R"({"args":["x",null,null,null]})", R"({"name":"x","date":"none"})", true },
        { "qv_task_add", R"({"args":{"date":"2024-01-01"}})",
          "invalid args `args` for command `qv_task_add`: missing field `name`", false },
        { "qv_task_done", R"({"localId":"l1","completed":true})", R"({"id":"l1","completed":true})", true },
        { "qv_task_done", R"({"localId":"l1","completed":"yes"})",
          "invalid args `completed` for command `qv_task_done`: invalid type: string \"yes\", expected a boolean", false },
    };
    int good = 0;
    for (const auto& c : cases) {
        auto got = call(dispatcher, c.command, *parse_json(c.args));
        if (c.ok) {
            ++good;
            ASSERT_TRUE(got.has_value()) << c.command << " " << c.args << ": " << got.error().dump();
            EXPECT_EQ(dump_compact(*got), c.answer) << c.command << " " << c.args;
        } else {
            EXPECT_EQ(error_text(got), c.answer) << c.command << " " << c.args;
        }
    }
    // Five of the nine rows are good, so the arms ran five times; a bad row that reached its arm
    // would raise the count.
    EXPECT_EQ(bodies_run, good);
}

TEST_F(DispatcherTest, AsyncRepliesComeLaterAndExactlyOnce)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    Registry arms;
    // The shared future is captured by value, so the arm has its own copy to wait on.
    arms.add_async("qv_task_sync", ([released](Call&, std::function<void(ArmResult)> reply) {
                     released.wait();
                     reply(OrderedJson("synced"));
                     reply(OrderedJson("twice")); // ignored
                 }));
    // Drops its reply without answering.
    arms.add_async("qv_task_login", ([](Call&, std::function<void(ArmResult)>) { }));
    // Two workers are needed: the first arm occupies one until `release` is set, and the
    // qv_task_login call below has to finish before that. With a single worker the test would
    // block.
    Dispatcher dispatcher(arms, m_deps, 2);

    std::atomic<int> replies = 0;
    Waiter sync_waiter;
    ASSERT_TRUE(dispatcher.invoke("qv_task_sync", Json::object(), [&](Outcome o) {
        // Counted before the promise is set, so the count is already right when the waiting test
        // wakes up.
        ++replies;
        sync_waiter.promise.set_value(std::move(o));
    }));
    // invoke returned while the task still waits.
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(error_text(call(dispatcher, "qv_task_login")), "command qv_task_login ended without an answer");
    release.set_value();
    EXPECT_EQ(*sync_waiter.get(), "synced");
    // The waiter wakes on the first reply, possibly before the arm has tried its second. Waiting
    // for idle lets that attempt happen, so the count below would show it.
    dispatcher.wait_async_idle();
    EXPECT_EQ(replies, 1);
}

TEST_F(DispatcherTest, TasksNotStartedAtShutdownStillGetAnAnswer)
{
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    Registry arms;
    arms.add_async("qv_task_sync", ([&, released](Call&, std::function<void(ArmResult)> reply) {
                     started.set_value();
                     released.wait();
                     reply(OrderedJson("synced"));
                 }));
    arms.add_async("qv_task_login", ([](Call&, std::function<void(ArmResult)> reply) { reply(OrderedJson("ran")); }));
    // Both waiters stand outside the block because the dispatcher may still answer them while it
    // is being destroyed at the block's end.
    Waiter running;
    Waiter queued;
    std::thread releaser;
    {
        Dispatcher dispatcher(arms, m_deps, 1);
        ASSERT_TRUE(dispatcher.invoke("qv_task_sync", Json::object(), running.reply()));
        // Without this wait the second command could be queued before the worker had taken up the
        // first.
        started.get_future().wait();
        // The only worker is busy: this one waits in the queue.
        ASSERT_TRUE(dispatcher.invoke("qv_task_login", Json::object(), queued.reply()));
        // Leaving the block destroys the dispatcher while the first arm still waits, so the
        // release has to come from another thread. The delay gives shutdown time to begin with one
        // command running and one queued.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        });
    }
    releaser.join();
    // A command that had started is allowed to finish, and its own answer arrives even though
    // shutdown had begun.
    EXPECT_EQ(*running.get(), "synced");
    auto late = queued.get();
    // The worker may also have picked it up before the pool stopped.
    if (!late) {
        EXPECT_EQ(error_text(late), "command qv_task_login ended without an answer");
    } else {
        EXPECT_EQ(*late, "ran");
    }
}

TEST_F(DispatcherTest, FailuresInsideArmsBecomeErrorTexts)
{
    Registry arms;
    // An exception in an arm must neither escape its thread nor leave the caller waiting. The
    // calls below also show that the dispatcher goes on answering after one.
    arms.add("qv_list_tools", ([](Call&) -> ArmResult { throw std::runtime_error("boom"); }));
    // This arm succeeds, but its string is not valid UTF-8. The failure comes when the value is
    // written as JSON, after the arm has returned.
    arms.add("qv_get_tier", ([](Call&) -> ArmResult { return OrderedJson(std::string("\xff\xfe")); }));
    arms.add_async("qv_task_done", ([](Call&, std::function<void(ArmResult)>) { throw std::runtime_error("late boom"); }));
    Dispatcher dispatcher(arms, m_deps, 1);
    EXPECT_EQ(error_text(call(dispatcher, "qv_list_tools")), "command qv_list_tools failed: boom");
    EXPECT_EQ(error_text(call(dispatcher, "qv_task_done")), "command qv_task_done failed: late boom");
    // A value the JSON writer refuses is answered with the writer's message.
    auto unwritable = error_text(call(dispatcher, "qv_get_tier"));
    // Only a fragment is looked for, because the rest of the message is the JSON library's own
    // wording.
    EXPECT_NE(unwritable.find("invalid UTF-8"), std::string::npos) << unwritable;
}

} // namespace
} // namespace qv::dispatch
