// The note sync against the fake cloud over loopback: seeding, resuming, the poll loop's
// back-off on an injected clock, and the note-subkey task exchange.

#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/env.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "workspace_sync/note_events.h"
#include "workspace_sync/workspace_client.h"
#include "workspace_sync/workspace_cursor.h"

namespace qv::workspace_sync {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::RecordedRequest;
using testing::Reply;

// Only the middle part carries data, so two users differ in their bearer header as well as in the
// sub claim that picks their cursor entry.
std::string jwt(std::string_view user) { return "h." + base64::encode_url(fmt::format(R"({{"sub":"{}"}})", user)) + ".s"; }

// Console lines are added by the sync thread while the test reads them, so both sides go through
// the mutex.
class Lines {
public:
    Console sink()
    {
        // The sink keeps a pointer to this object, so it must outlive the client that logs through
        // it. In the fixture it does: lines is declared before client and so destroyed after it.
        return [this](std::string_view l) {
            std::lock_guard lock(m);
            all.emplace_back(l);
        };
    }
    std::vector<std::string> get()
    {
        std::lock_guard lock(m);
        // Returns a copy, so callers can search it without holding the lock.
        return all;
    }
    std::vector<std::string> with(std::string_view part)
    {
        std::vector<std::string> out;
        // Reads through get() and takes no lock here; the mutex is not recursive, and locking it
        // twice on one thread is undefined.
        for (const auto& l : get())
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    // Counts matching lines since the start of the test, not since the call: to wait for the third
    // poll error, pass 3.
    bool wait_for(std::string_view part, size_t n = 1, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (with(part).size() >= n)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    std::mutex m;
    std::vector<std::string> all;
};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline, for a condition that came true during the final sleep.
    return pred();
}

// Runs a real client against the fake cloud, with its token, cursor directory and clock in the
// test's hands. The usual order is to prepare the cloud and the cursor file, then make(), then
// start(), because the loop reads both as soon as it runs.
class Sync : public ::testing::Test {
protected:
    FakeCloud cloud;
    testing::TempDir data;
    Lines lines;
    ManualClock clock;
    std::shared_ptr<WorkspaceClient> client;
    // The token the client's source answers at each request ("" = signed out).
    std::shared_ptr<std::string> token = std::make_shared<std::string>();
    // Shared pointers, because the token source copies them and stays valid however long the
    // client keeps it.
    std::shared_ptr<std::mutex> token_mutex = std::make_shared<std::mutex>();

    void set_token(std::string value)
    {
        std::lock_guard lock(*token_mutex);
        *token = std::move(value);
    }

    // A loop asleep on the manual clock is woken to see that it has to end.
    void TearDown() override
    {
        if (!client)
            return;
        // The flag is cleared before the clock moves: a loop woken with it still set could poll
        // again and go back to sleep. An hour is longer than the longest wait expected in these
        // tests, 60 s.
        client->shared()->running = false;
        clock.advance(std::chrono::hours(1));
        client->stop();
    }
    // The clock parameter hides the member of the same name: null means the system clock, and
    // tests that step time pass &clock.
    std::shared_ptr<WorkspaceClient> make(std::string first_token, std::optional<stdfs::path> dir, Clock* clock = nullptr)
    {
        set_token(std::move(first_token));
        SyncOptions o;
        o.console = lines.sink();
        // These limits end a request the cloud leaves hanging, well inside the 10 s the helpers
        // wait by default.
        o.seed_limit = 2s;
        o.poll_limit = 3s;
        o.note_limit = 2s;
        auto source = cloud::token_from([token = token, m = token_mutex]() -> Result<std::string> {
            std::lock_guard lock(*m);
            // An empty token becomes an error, so a signed-out client has nothing to send, rather
            // than an empty bearer header.
            if (token->empty())
                return fail("not logged in");
            return *token;
        });
        // The base URL ends in two slashes while the tests look for paths starting with /v1, so
        // joining the two is covered by every test that uses this client.
        cloud::Client at(cloud::Context { .base_url = [base = cloud.base_url() + "//"] { return base; },
                                          .token = std::move(source),
                                          .clock = clock ? *clock : system_clock() });
        client = WorkspaceClient::with_cursor_dir(at, std::move(dir), std::move(o));
        return client;
    }
    std::vector<std::string> poll_queries()
    {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests("GET", "/v1/users/me/workspace/poll"))
            out.push_back(r.query);
        return out;
    }
};

TEST_F(Sync, SeedingSkipsAHistoryOf120InThreeRequests)
{
    // Ids run from 1 to 120. The seed reads them in pages of 50, 50 and 20, which gives the since
    // values 0, 50 and 100, and the first regular poll asks from 120.
    for (int i = 0; i < 120; ++i)
        cloud.add_workspace_event(fmt::format("n{}", i), "request");
    make(jwt("u1"), data.path());
    EXPECT_EQ(client->status().running, false);
    client->start();
    // The second start() must change nothing: another loop would mix its own polls into the order
    // checked below.
    client->start();
    ASSERT_TRUE(lines.wait_for("cursor seeded"));
    EXPECT_EQ(lines.with("cursor seeded")[0], "[workspace-sync] cursor seeded to event 120 (skipping history)");
    EXPECT_EQ(client->status().last_event_id, 120);
    ASSERT_TRUE(eventually([&] { return poll_queries().size() >= 4; }));
    auto q = poll_queries();
    EXPECT_EQ(q[0], "since_event_id=0&timeout_seconds=1");
    EXPECT_EQ(q[1], "since_event_id=50&timeout_seconds=1");
    EXPECT_EQ(q[2], "since_event_id=100&timeout_seconds=1");
    // The timeout tells the two kinds of poll apart: 1 second while seeding, 30 in the regular
    // loop.
    EXPECT_EQ(q[3], "since_event_id=120&timeout_seconds=30");
    EXPECT_EQ(cloud.requests("GET", "/v1/users/me/workspace/poll")[0].header("authorization"), "Bearer " + jwt("u1"));
    // Nothing of the history was applied, and the seed is not written down.
    EXPECT_EQ(client->status().tasks_processed, 0);
    for (const auto& r : cloud.requests())
        EXPECT_FALSE(r.path.starts_with("/v1/users/me/workspace/notes")) << r.path;
    EXPECT_FALSE(stdfs::exists(workspace_cursor::cursor_path(data.path())));

    // A new event is applied and its id saved before the note is handled.
    cloud.set_note_subkey("fresh", "request", { { "title", "Buy milk" }, { "kind", "reminder" } });
    // This is event 121, the first one past the seeded history, so it is handled like any new
    // task.
    cloud.add_workspace_event("fresh", "request");
    ASSERT_TRUE(lines.wait_for("processed note fresh"));
    // The desktop's own three writes come back as later events.
    EXPECT_GE(workspace_cursor::load_cursor(data.path(), "u1").value_or(0), 121);
    EXPECT_EQ(cloud.note_subkeys("fresh")["result"]["summary"], "Acknowledged: Buy milk (reminder)");
    EXPECT_EQ(client->status().tasks_processed, 1);
}

// Seeding is the thread's first work: a cloud that never answers does not hold the caller.
TEST_F(Sync, StartReturnsWhileTheSeedWaits)
{
    // A reply set with on() answers each request until it is replaced; one queued with enqueue()
    // is used once and goes first.
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::hang());
    make(jwt("u1"), data.path());
    auto before = std::chrono::steady_clock::now();
    client->start();
    // A start() that seeded on the caller's thread would take the full 2 s seed limit, far over
    // this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    ASSERT_TRUE(cloud.wait_for("GET", "/v1/users/me/workspace/poll", 5s));
    EXPECT_EQ(client->status().running, true);
    // The seed is still waiting here, so the client already counts as running while its cursor is
    // at 0.
    EXPECT_EQ(client->status().last_event_id, 0);
    ASSERT_TRUE(lines.wait_for("could not seed cursor"));
    EXPECT_TRUE(lines.with("could not seed cursor")[0].ends_with("; falling back to full replay"));
}

TEST_F(Sync, RestartResumesFromTheCursorWithoutSeeding)
{
    // Events on the result subkey start no task, so these 60 only move the cursor.
    for (int i = 0; i < 60; ++i)
        cloud.add_workspace_event("n", "result");
    // The cursor must be on disk before start(), and under the same user as the token's sub claim;
    // otherwise the client would seed.
    workspace_cursor::save_cursor(data.path(), "u1", 55);
    make(jwt("u1"), data.path());
    client->start();
    ASSERT_TRUE(lines.wait_for("resuming"));
    EXPECT_EQ(lines.with("resuming")[0], "[workspace-sync] resuming from persisted cursor (event 55)");
    ASSERT_TRUE(eventually([&] { return client->status().last_event_id == 60; }));
    // The first request already carries the 30 second timeout, so no seed poll came before it.
    EXPECT_EQ(poll_queries()[0], "since_event_id=55&timeout_seconds=30");
    EXPECT_TRUE(lines.with("seeded").empty());
    // The file is waited for separately, since the test does not assume it is written by the time
    // the status shows 60.
    EXPECT_TRUE(eventually([&] { return workspace_cursor::load_cursor(data.path(), "u1") == 60; }));
}

// The token is asked for at each poll: a sign-in, a relogin as someone else and a sign-out
// reach the next poll without anyone handing the client a token.
TEST_F(Sync, NoTokenNoSeedAndAFailedSeedReplaysEverything)
{
    make("", data.path(), &clock);
    client->start();
    // A sleeper on the manual clock means the loop has found no token and is waiting, so the empty
    // request list below is final and not just early.
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(client->status().running, true);
    set_token(jwt("u2"));
    cloud.add_workspace_event("n", "result");
    // The token and the event are in place before the clock moves, because the woken loop asks for
    // the token at once.
    clock.advance(10s);
    ASSERT_TRUE(eventually([&] { return client->status().last_event_id == 1; }));
    // After a late sign-in the first poll starts at 0 with the regular timeout: there is no seed,
    // and event 1 is delivered instead of skipped.
    EXPECT_EQ(poll_queries()[0], "since_event_id=0&timeout_seconds=30");
    EXPECT_EQ(cloud.requests("GET", "/v1/users/me/workspace/poll")[0].header("authorization"), "Bearer " + jwt("u2"));

    set_token(jwt("u3"));
    // Looks through all the polls, as one sent with the earlier token may still be under way when
    // the token changes.
    auto bearer_seen = [&](const std::string& t) {
        for (const auto& r : cloud.requests("GET", "/v1/users/me/workspace/poll"))
            if (r.header("authorization") == "Bearer " + t)
                return true;
        return false;
    };
    // The clock is not advanced here: after a successful poll the loop goes straight to the next
    // one, which picks up the new token.
    EXPECT_TRUE(eventually([&] { return bearer_seen(jwt("u3")); }));

    set_token("");
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s)) << "the loop went on polling after the sign-out";
    auto polls = poll_queries().size();
    // Real time passes while the manual clock stands still, so a loop that is truly asleep sends
    // nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(poll_queries().size(), polls);
}

TEST_F(Sync, BackOffDoublesToTheCapAndResetsOnSuccess)
{
    // With a saved cursor there is no seed, so the first request is already a regular poll and
    // each failure gives one poll error line.
    workspace_cursor::save_cursor(data.path(), "u1", 5);
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::text(500, "boom"));
    make(jwt("u1"), data.path(), &clock);
    client->start();
    // The delay doubles from 500 ms. Twice 32000 would be 64000, which the cap cuts to 60000, and
    // there it stays.
    const int64_t expected[] = { 500, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000 };
    for (size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_TRUE(lines.wait_for("poll error", i + 1)) << i;
        // The line alone is not enough: the clock may move only once the loop sleeps on it, or the
        // step could pass before the wait begins.
        ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
        EXPECT_EQ(lines.with("poll error")[i],
                  fmt::format("[workspace-sync] poll error: VORA request failed: HTTP 500: boom (backing off {}ms)", expected[i]));
        // A rejected login waits 30 s without a line and leaves the delay alone; a success resets
        // it. Queued before the last wake-up, so the next poll cannot come first.
        if (i + 1 == std::size(expected)) {
            cloud.enqueue("GET", "/v1/users/me/workspace/poll", Reply::json(401, { { "detail", "no" } }));
            cloud.enqueue("GET", "/v1/users/me/workspace/poll", Reply::text(204, ""));
        }
        clock.advance(std::chrono::milliseconds(expected[i]));
    }
    // Nine failed polls and the queued 401 make ten.
    ASSERT_TRUE(eventually([&] { return cloud.requests("GET", "/v1/users/me/workspace/poll").size() == 10; }));
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    // 29 of the 30 seconds must not wake the loop. The last second lets poll 11 take the queued
    // 204, and poll 12 meets the standing 500 again with the delay back at 500 ms.
    clock.advance(29s);
    EXPECT_EQ(cloud.requests("GET", "/v1/users/me/workspace/poll").size(), 10u);
    clock.advance(1s);
    ASSERT_TRUE(lines.wait_for("poll error", 10));
    EXPECT_EQ(lines.with("poll error")[9], "[workspace-sync] poll error: VORA request failed: HTTP 500: boom (backing off 500ms)");
}

// The token never follows a redirect; the answer is a failed poll.
TEST_F(Sync, RedirectsAreNotFollowed)
{
    workspace_cursor::save_cursor(data.path(), "u1", 5);
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::redirect(302, cloud.base_url() + "/elsewhere"));
    make(jwt("u1"), data.path(), &clock);
    client->start();
    ASSERT_TRUE(lines.wait_for("poll error"));
    // The redirect has an empty body, which leaves two spaces after the colon.
    EXPECT_EQ(lines.with("poll error")[0], "[workspace-sync] poll error: VORA request failed: HTTP 302:  (backing off 500ms)");
    EXPECT_EQ(cloud.count("GET", "/elsewhere"), 0u);
}

// An event listed after a later one must not take the cursor back (the next poll would
// bring the later one again).
TEST_F(Sync, CursorNeverMovesBackwards)
{
    workspace_cursor::save_cursor(data.path(), "u1", 1);
    // Event 7 comes before event 5, and 5 is written as an array read by position. Both forms must
    // parse, or the poll would fail and the next one would ask from 1 again.
    cloud.enqueue("GET", "/v1/users/me/workspace/poll",
                  Reply::json(200, { { { "event_id", 7 }, { "note_id", "a" }, { "subkey", "result" }, { "event_kind", "x" } },
                                     { 5, "b", "result", "x" } }));
    // Later polls are answered at once with no events, so the second query arrives quickly.
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::text(204, ""));
    make(jwt("u1"), data.path());
    client->start();
    ASSERT_TRUE(eventually([&] { return poll_queries().size() >= 2; }));
    EXPECT_EQ(poll_queries()[1], "since_event_id=7&timeout_seconds=30");
    EXPECT_EQ(client->status().last_event_id, 7);
    EXPECT_TRUE(eventually([&] { return workspace_cursor::load_cursor(data.path(), "u1") == 7; }));
}

// A note named by several events of one poll is read once; the desktop's own writes count in
// what the later events see, and a failed write makes the next event read the note again.
TEST_F(Sync, OnePollReadsEachNoteOnce)
{
    // A fixed device id keeps the machine's own settings out of the test.
    env::set("VORA_DESKTOP_DEVICE_ID", "dev-1");
    workspace_cursor::save_cursor(data.path(), "u1", 1);
    cloud.set_note_subkey("a", "request", { { "title", "A" } });
    cloud.set_note_subkey("w", "request", { { "title", "W" }, { "needs_approval_for", { "send" } } });
    cloud.set_note_subkey("c", "request", { { "title", "C" } });
    // The first PUT of the pass (c's claim) fails.
    cloud.enqueue("PUT", "/v1/users/me/workspace/notes/{id}/{subkey}", Reply::text(500, "down"));
    nlohmann::json events = nlohmann::json::array();
    // Incremented before use, so the events get ids 2 to 9, all past the saved cursor at 1.
    int64_t id = 1;
    for (const auto& [note, subkey] : std::vector<std::pair<std::string, std::string>> {
             { "c", "request" }, { "a", "request" }, { "c", "status" }, { "a", "status" }, { "w", "request" },
             { "a", "approval" }, { "w", "approval" }, { "c", "request" } })
        events.push_back({ { "event_id", ++id }, { "note_id", note }, { "subkey", subkey }, { "event_kind", "upsert" } });
    cloud.enqueue("GET", "/v1/users/me/workspace/poll", Reply::json(200, events));
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::text(204, ""));
    make(jwt("u1"), data.path());
    client->start();
    ASSERT_TRUE(eventually([&] { return poll_queries().size() >= 2; }));
    // The loop is stopped before the variable is unset and the requests are read, so neither
    // changes under it.
    client->stop();
    env::unset("VORA_DESKTOP_DEVICE_ID");

    // Gives "subkey:state" for each PUT in order, including failed ones. A result body has no
    // state and shows as "result:".
    auto writes = [&](const std::string& note) {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests())
            if (r.method == "PUT" && r.path.starts_with("/v1/users/me/workspace/notes/" + note + "/"))
                out.push_back(r.path.substr(r.path.rfind('/') + 1) + ":" + nlohmann::json::parse(r.body).value("state", ""));
        return out;
    };
    EXPECT_EQ(cloud.count("GET", "/v1/users/me/workspace/notes/a"), 1u);
    EXPECT_EQ(cloud.count("GET", "/v1/users/me/workspace/notes/w"), 1u);
    // The failed claim on event 2 drops the copy of c, so event 4 reads it again and finishes the
    // task. Event 9 then finds it done in the copy and needs no third read.
    EXPECT_EQ(cloud.count("GET", "/v1/users/me/workspace/notes/c"), 2u);
    using V = std::vector<std::string>;
    // Events 5 and 7 see the done status the desktop has just written. With a stale copy they
    // would claim the task a second time.
    EXPECT_EQ(writes("a"), (V { "status:in_progress", "result:", "status:done" }));
    // The approval event finds no approval in the note, so the waiting status is written once
    // more.
    EXPECT_EQ(writes("w"), (V { "status:needs_approval", "status:needs_approval" }));
    EXPECT_EQ(writes("c"), (V { "status:in_progress", "status:in_progress", "result:", "status:done" }));
    // Only a and c were finished; w still waits and does not count.
    EXPECT_EQ(client->status().tasks_processed, 2);
    EXPECT_EQ(cloud.note_subkeys("a")["status"]["state"], "done");
    EXPECT_EQ(cloud.note_subkeys("c")["result"]["summary"], "Acknowledged: C (message)");
    EXPECT_EQ(cloud.note_subkeys("w")["status"]["state"], "needs_approval");
}

TEST_F(Sync, PollAnswers)
{
    struct Case {
        Reply reply;
        std::string line; // the poll error line, or "" for a success
    };
    // A blank body counts as no events. In the case with a NUL after [], the bytes behind it must
    // still be parsed: stopping at the NUL would turn a broken answer into an empty list.
    std::vector<Case> cases {
        { Reply::text(200, "  \n"), "" },
        { Reply::json(200, nlohmann::json::array()), "" },
        { Reply::json(200, { { "event_id", 1 } }), "VORA JSON parse: invalid type: object, expected a sequence" },
        { Reply::json(200, { { { "event_id", 1 }, { "note_id", "n" }, { "subkey", "s" } } }), "VORA JSON parse: missing field `event_kind`" },
        { Reply::text(200, "<html>"), "VORA JSON parse: " },
        { Reply::text(200, std::string("[]") + '\0' + R"( [{"event_id":1}])"), "VORA JSON parse: " },
        { Reply::json(422, { { "detail", { { { "msg", "bad" } } } } }), R"(VORA request failed: HTTP 422: {"detail":[{"msg":"bad"}]})" },
    };
    for (const auto& c : cases) {
        auto r = [&] {
            // Queued right before its own poll, so each case gets its own reply.
            cloud.enqueue("GET", "/v1/users/me/workspace/poll", c.reply);
            return poll_events(testing::fixed_client(cloud.base_url(), "t"), 0, 1, 2s);
        }();
        if (c.line.empty())
            EXPECT_TRUE(r && r->empty()) << c.reply.body;
        else
            EXPECT_TRUE(!r && r.error().message.starts_with(c.line)) << (r ? "ok" : r.error().message);
    }
    cloud.on("GET", "/v1/users/me/workspace/poll", Reply::hang());
    // The 300 ms limit ends the hung request, and a timeout is reported as a failed request rather
    // than a parse error.
    auto hung = poll_events(testing::fixed_client(cloud.base_url(), "t"), 0, 1, 300ms);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().code, kind::REQUEST);
}

// Calls handle_event directly on the test's thread. The client is made but not started; it
// supplies the shared state and the console, so requests come only from the test's own calls.
class Notes : public Sync {
protected:
    void SetUp() override
    {
        env::set("VORA_DESKTOP_DEVICE_ID", "dev-1");
        make("tok", std::nullopt);
        // A borrowed pointer: the client must stay alive as long as ctx is used.
        ctx.shared = client->shared().get();
    }
    // Replaces the base version, which wakes and stops a loop; no loop is started in these tests.
    void TearDown() override { env::unset("VORA_DESKTOP_DEVICE_ID"); }
    // Takes the id as it appears in the path, already percent-encoded. Bodies stay raw text so
    // that a test can check the order of their keys.
    std::vector<nlohmann::json> puts(const std::string& encoded_id)
    {
        std::vector<nlohmann::json> out;
        for (const auto& r : cloud.requests())
            if (r.method == "PUT" && r.path.starts_with("/v1/users/me/workspace/notes/" + encoded_id + "/"))
                out.push_back({ { "subkey", r.path.substr(r.path.rfind('/') + 1) }, { "body", r.body } });
        return out;
    }
    NoteContext ctx { testing::fixed_client(cloud.base_url() + "/", "tok") };
};

TEST_F(Notes, TheSevenRowsOfTheTaskStates)
{
    struct Case {
        std::string name;
        nlohmann::json subkeys;
        std::string event;
        bool processed;
        std::vector<std::string> writes; // subkey:state of each PUT
    };
    nlohmann::json needs = { { "title", "T" }, { "needs_approval_for", { "send" } } };
    // Approval needs the boolean true; the string "yes" leaves the task waiting. An old result
    // blocks a note without a status but not an approved one. An empty needs_approval_for list
    // asks for nothing, so that task is claimed at once.
    const Case cases[] = {
        { "waits", { { "request", needs } }, "request", false, { "status:needs_approval" } },
        { "claims", { { "request", { { "needs_approval_for", nlohmann::json::array() } } }, { "status", { { "state", "queued" } } } }, "status", true,
          { "status:in_progress", "result:", "status:done" } },
        { "approved", { { "request", needs }, { "status", { { "state", "needs_approval" } } }, { "approval", { { "approved", true } } }, { "result", 1 } },
          "approval", true, { "status:in_progress", "result:", "status:done" } },
        { "still-waiting", { { "request", needs }, { "status", { { "state", "needs_approval" } } }, { "approval", { { "approved", "yes" } } } },
          "approval", false, { "status:needs_approval" } },
        { "not-the-approval", { { "request", needs }, { "status", { { "state", "needs_approval" } } } }, "request", false, {} },
        { "has-result", { { "request", 1 }, { "result", 1 } }, "request", false, {} },
        { "finished", { { "status", { { "state", "done" } } }, { "approval", { { "approved", true } } } }, "approval", false, {} },
        { "skipped", { { "status", { { "state", "skipped" } } } }, "status", false, {} },
        { "in-progress", { { "status", { { "state", "in_progress" } } } }, "request", false, {} },
    };
    for (const auto& c : cases) {
        // Each case has its own note name, so states and writes do not mix between cases.
        for (auto it = c.subkeys.begin(); it != c.subkeys.end(); ++it)
            cloud.set_note_subkey(c.name, it.key(), it.value());
        auto out = handle_event(ctx, { 1, c.name, c.event, "upsert" });
        // handle_event returns the note id only when the task was carried through; waiting and
        // ignored notes give nothing.
        EXPECT_EQ(out.has_value(), c.processed) << c.name;
        std::vector<std::string> writes;
        for (const auto& p : puts(c.name)) {
            auto body = nlohmann::json::parse(p["body"].get<std::string>());
            writes.push_back(p["subkey"].get<std::string>() + ":" + body.value("state", ""));
        }
        EXPECT_EQ(writes, c.writes) << c.name;
    }
    // The waiting object copies what the request needs approval for.
    auto waiting = cloud.note_subkeys("waits")["status"];
    EXPECT_EQ(waiting["required_for"], nlohmann::json({ "send" }));
    EXPECT_EQ(waiting["message"], "Waiting for phone approval");
}

TEST_F(Notes, BodiesHeadersAndEncodedIds)
{
    cloud.set_note_subkey("a/b c?", "request", { { "title", "Buy milk" }, { "kind", "reminder" }, { "text", "2 litres" } });
    auto out = handle_event(ctx, { 1, "a/b c?", "request", "upsert" });
    ASSERT_EQ(out, "a/b c?");
    // The slash, space and question mark must be encoded: a bare slash would split the path and a
    // bare question mark would start the query.
    EXPECT_EQ(cloud.count("GET", "/v1/users/me/workspace/notes/a%2Fb%20c%3F"), 1u);
    std::vector<RecordedRequest> writes;
    for (const auto& r : cloud.requests())
        if (r.method == "PUT")
            writes.push_back(r);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].path, "/v1/users/me/workspace/notes/a%2Fb%20c%3F/status");
    EXPECT_EQ(writes[1].path, "/v1/users/me/workspace/notes/a%2Fb%20c%3F/result");
    for (const auto& w : writes) {
        EXPECT_EQ(w.header("x-quorvane-device-id"), "desktop:dev-1");
        EXPECT_EQ(w.header("authorization"), "Bearer tok");
        EXPECT_EQ(w.header("content-type"), "application/json");
    }
    auto claim = nlohmann::json::parse(writes[0].body);
    // Compared as text, since a parsed object no longer shows the order in which the keys were
    // sent.
    EXPECT_TRUE(writes[0].body.starts_with(R"({"claimed_at":")")) << writes[0].body;
    EXPECT_EQ(claim["claimed_by"], "dev-1");
    auto result = nlohmann::json::parse(writes[1].body);
    EXPECT_TRUE(writes[1].body.starts_with(R"({"completed_at":")"));
    EXPECT_LT(writes[1].body.find("\"details\""), writes[1].body.find("\"kind\""));
    EXPECT_LT(writes[1].body.find("\"kind\""), writes[1].body.find("\"summary\""));
    EXPECT_EQ(result["summary"], "Acknowledged: Buy milk (reminder)");
    // The details repeat completed_at, so both must come from a single reading of the time.
    auto at = result["completed_at"].get<std::string>();
    EXPECT_EQ(result["details"], fmt::format("Desktop received the task at {}.\n\nMessage:\n2 litres\n\n"
                                             "(execution is stubbed in v1; Phase 5 wires real handlers)", at));
    EXPECT_EQ(nlohmann::json::parse(writes[2].body)["state"], "done");

    // The note has no request at all, yet the event is handled: the title becomes "(untitled)" and
    // the kind "message".
    cloud.set_note_subkey("bare", "x", 1);
    handle_event(ctx, { 2, "bare", "request", "upsert" });
    EXPECT_EQ(cloud.note_subkeys("bare")["result"]["summary"], "Acknowledged: (untitled) (message)");
}

TEST_F(Notes, FailuresAreConsoleLines)
{
    auto before = cloud.requests().size();
    // An event on the result subkey is dropped before any request, and without a console line, so
    // only two lines are counted below.
    EXPECT_FALSE(handle_event(ctx, { 1, "n", "result", "upsert" }));
    EXPECT_EQ(cloud.requests().size(), before);

    EXPECT_FALSE(handle_event(ctx, { 1, "missing", "request", "upsert" }));
    cloud.on("GET", "/v1/users/me/workspace/notes/{id}", Reply::json(401, { { "detail", "x" } }));
    EXPECT_FALSE(handle_event(ctx, { 1, "n401", "status", "upsert" }));
    auto l = lines.get();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "[workspace-sync] fetch_note(missing) failed: note not found");
    EXPECT_EQ(l[1], "[workspace-sync] fetch_note(n401) failed: not logged in");

    // The standing 401 has to go and the default answers come back, or reading note c would fail
    // before its claim is tried.
    cloud.remove("GET", "/v1/users/me/workspace/notes/{id}");
    cloud.install_defaults();
    cloud.set_note_subkey("c", "request", 1);
    cloud.enqueue("PUT", "/v1/users/me/workspace/notes/{id}/{subkey}", Reply::text(500, "down"));
    EXPECT_FALSE(handle_event(ctx, { 1, "c", "request", "upsert" }));
    EXPECT_EQ(lines.get().back(), "[workspace-sync] claim failed for c: VORA request failed: HTTP 500: down");
    // A failed claim ends the handling, so no result is written for a task the desktop does not
    // hold.
    EXPECT_FALSE(cloud.note_subkeys("c").contains("result"));
}

TEST(Helpers, DeviceIdAndTime)
{
    env::set("VORA_DESKTOP_DEVICE_ID", "  ");
    env::set("COMPUTERNAME", "");
    env::set("HOSTNAME", "h");
    // A blank first variable is passed over, but COMPUTERNAME wins as soon as it is set, even when
    // empty. HOSTNAME counts once COMPUTERNAME is unset.
    EXPECT_EQ(desktop_device_id(), "");
    env::unset("COMPUTERNAME");
    EXPECT_EQ(desktop_device_id(), "h");
    env::set("VORA_DESKTOP_DEVICE_ID", " d ");
    // Blanks matter only for deciding whether the value is empty; a usable value is returned
    // untrimmed.
    EXPECT_EQ(desktop_device_id(), " d ");
    env::unset("VORA_DESKTOP_DEVICE_ID");
    env::unset("HOSTNAME");
    EXPECT_EQ(desktop_device_id(), "quorvane-desktop");
    // 951782400 seconds are 11016 whole days, which end on the leap day of a century year.
    EXPECT_EQ(utc_iso8601(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(utc_iso8601(0), "1970-01-01T00:00:00Z");
}

} // namespace
} // namespace qv::workspace_sync
