/*
 * Tests the background scheduler thread: how it starts and stops, which time window it asks for on
 * each tick, and how results end up in its state. Most tests swap in a calendar function that
 * records its windows and gives a fixed answer; the last two go through the fake cloud and launch
 * real worker processes. The clock stands still at NOW while the waiting between ticks is cut into
 * 1 ms slices, so many ticks pass quickly at one known time. The usual order is spawn, poll the
 * state until something has happened, request a stop, wait for the end, and only then check exact
 * values.
 */
#include "agent_runs/scheduler.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "agent_client/launch.h"
#include "agent_runs/agent_commands.h"
#include "core/env.h"
#include "core/resources.h"
#include "support/children.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::agent_runs {
namespace {

namespace stdfs = std::filesystem;
using qv::testing::FakeCloud;
using qv::testing::Reply;
using namespace std::chrono_literals;

constexpr int64_t NOW = 1798081500; // 2026-12-24T03:05:00Z

// Polls because the scheduler runs on its own thread. The last check after the deadline catches a
// condition that became true during the final sleep, and means the predicate runs at least once.
template<typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

// Written by the scheduler thread and read by the test, so windows may be touched only under the
// mutex while a scheduler is running.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> windows;
};

// The time of every tick.
ManualClock& at_now()
{
    // One static clock shared by all clients, so it outlives every scheduler thread that reads it.
    // Nothing here moves it forward.
    static ManualClock clock { std::chrono::system_clock::time_point(std::chrono::seconds(NOW)) };
    return clock;
}

// A client at `base` with token "tok" (or `token`'s answer), at the fixed time.
cloud::Client client_at(std::string base, std::function<Result<std::string>()> token = [] { return Result<std::string>("tok"); })
{
    // The address is captured by value, so the client does not depend on the caller's string.
    return cloud::Client(
        cloud::Context { .base_url = [base] { return base; }, .token = cloud::token_from(std::move(token)), .clock = at_now() });
}

// A client that no cloud answers.
cloud::Client nowhere() { return client_at("http://127.0.0.1:1"); }

// Sources that tick every 5 "seconds" of 1 ms slices, their events recorded and answered.
SchedulerSources fast_sources(std::shared_ptr<Recorder> rec, Result<std::vector<calendar::EventOut>> answer = std::vector<calendar::EventOut> {})
{
    SchedulerSources s;
    s.slice = 1ms;
    s.device_id = [] { return std::string("qv-dev"); };
    // Holds the recorder by shared pointer, so it stays alive as long as the scheduler can still
    // call this.
    s.fetch_events = [rec, answer](const cloud::Client&, const std::string& start, const std::string& end) {
        std::lock_guard lock(rec->mutex);
        rec->windows.emplace_back(start, end);
        return answer;
    };
    return s;
}

// Sources that tick every 5 "seconds" of 1 ms slices.
SchedulerSources cloud_sources()
{
    // Leaves fetch_events as it is by default, so the calendar is read from the cloud the client
    // points to.
    SchedulerSources s;
    s.slice = 1ms;
    s.device_id = [] { return std::string("qv-dev"); };
    return s;
}

Reply task_3()
{
    return Reply::json(200, { { "id", 3 }, { "name", "n" }, { "prompt", "p" }, { "tool_execution", "server" },
                              { "notify", "workspace" }, { "priority", "medium" }, { "enabled", true } });
}

TEST(Scheduler, IntervalClampAndConfigAsGiven)
{
    // Intervals below 5 seconds are raised to 5; from 5 upwards they are used as given.
    for (auto [given, used] : { std::pair<uint64_t, uint64_t> { 0, 5 }, { 3, 5 }, { 5, 5 }, { 6, 6 }, { 60, 60 } })
        EXPECT_EQ(effective_tick_seconds(given), used);
    auto rec = std::make_shared<Recorder>();
    // The settings are interval in seconds, minutes ahead, minutes back, and enabled.
    auto h = spawn({ 3, 10, 5, false }, nowhere(), fast_sources(rec));
    ASSERT_TRUE(h);
    // The handle reports the 3 that was asked for, although the thread ticks at the raised
    // interval.
    EXPECT_EQ(h->config().tick_seconds, 3u);
    EXPECT_FALSE(h->state().enabled);
    // Disabled still ticks.
    EXPECT_TRUE(eventually([&] { return h->state().last_tick_at.has_value(); }));
    OrderedJson status = scheduler_status(std::make_shared<SchedulerHandle>(*h));
    EXPECT_EQ(status.size(), 12u);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["tick_seconds"], 3);
    h->request_stop();
    EXPECT_TRUE(h->wait_finished(2s));
    // Copies of a handle share the scheduler's state, so a fresh copy also sees that it has
    // stopped. The settings stay readable afterwards.
    status = scheduler_status(std::make_shared<SchedulerHandle>(*h));
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["enabled"], false);
}

TEST(Scheduler, WithoutADeviceIdItDoesNotStart)
{
    auto rec = std::make_shared<Recorder>();
    auto sources = fast_sources(rec);
    // The device id is needed before the thread starts, so failing to get one makes spawn itself
    // fail instead of every later tick.
    sources.device_id = [] { return Result<std::string>(fail("device id: no hash")); };
    auto h = spawn({ 5, 10, 5, true }, nowhere(), sources);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message, "failed to start agent scheduler: device id: no hash");
}

TEST(Scheduler, StopDuringTheWaitEndsWithoutATick)
{
    auto rec = std::make_shared<Recorder>();
    auto sources = fast_sources(rec);
    sources.slice = 500ms; // the real slice
    auto h = spawn({ 60, 10, 5, true }, nowhere(), sources);
    ASSERT_TRUE(h);
    // Makes sure the thread is really up before the stop, otherwise the test could pass without
    // ever interrupting a wait.
    EXPECT_TRUE(eventually([] { return qv::testing::thread_names().contains(std::string(SCHEDULER_THREAD_NAME)); }));
    h->request_stop();
    // One slice (500 ms) is the most the thread sleeps before it sees the flag; the bound here
    // only keeps a hung thread from hanging the test.
    EXPECT_TRUE(h->wait_finished(3s));
    // The wait comes before the first tick, so a stop during it leaves no tick time and no
    // calendar request.
    EXPECT_FALSE(h->state().last_tick_at);
    EXPECT_TRUE(rec->windows.empty());
    // Polled as well, since the thread's name may still be listed for a moment after it has
    // reported its end.
    EXPECT_TRUE(eventually([] { return !qv::testing::thread_names().contains(std::string(SCHEDULER_THREAD_NAME)); }));
}

TEST(Scheduler, WindowsSignedOutAndCalendarFailure)
{
    auto rec = std::make_shared<Recorder>();
    auto h = spawn({ 5, 10, 5, true }, nowhere(), fast_sources(rec));
    ASSERT_TRUE(h);
    // Two ticks are needed, because the first window differs from the following ones.
    EXPECT_TRUE(eventually([&] { std::lock_guard l(rec->mutex); return rec->windows.size() >= 2; }));
    h->request_stop();
    ASSERT_TRUE(h->wait_finished(2s));
    // Only the first tick looks back: 03:05 less 5 minutes is 03:00. From the second on the window
    // starts at now, and both end 10 minutes ahead, at 03:15. The thread has ended, so no lock is
    // needed here.
    EXPECT_EQ(rec->windows[0], std::make_pair(std::string("2026-12-24T03:00:00Z"), std::string("2026-12-24T03:15:00Z")));
    EXPECT_EQ(rec->windows[1], std::make_pair(std::string("2026-12-24T03:05:00Z"), std::string("2026-12-24T03:15:00Z")));
    auto st = h->state();
    EXPECT_EQ(st.total_failed, 0u);
    EXPECT_FALSE(st.last_error);
    EXPECT_EQ(st.last_tick_at, NOW);

    // The token source fails on every call, as it does for a signed-out user.
    auto signed_out = client_at("http://127.0.0.1:1", [] { return Result<std::string>(fail("not logged in")); });
    auto h2 = spawn({ 5, 10, 5, true }, signed_out, fast_sources(rec));
    ASSERT_TRUE(h2);
    EXPECT_TRUE(eventually([&] { return h2->state().total_failed >= 2; }));
    h2->request_stop();
    ASSERT_TRUE(h2->wait_finished(2s));
    // The state shows a fixed text in place of the token source's own message. Each such tick adds
    // one failure but does not count as work.
    EXPECT_EQ(h2->state().last_error, "not signed in");
    EXPECT_FALSE(h2->state().last_work_at);

    auto h3 = spawn({ 5, 10, 5, true }, nowhere(), fast_sources(rec, fail("calendar fetch failed: down")));
    ASSERT_TRUE(h3);
    EXPECT_TRUE(eventually([&] { return h3->state().total_failed >= 1; }));
    h3->request_stop();
    ASSERT_TRUE(h3->wait_finished(2s));
    // A calendar failure is passed on word for word, unlike the sign-in case.
    EXPECT_EQ(h3->state().last_error, "calendar fetch failed: down");
}

TEST(Scheduler, RecordWriters)
{
    SchedulerState s;
    agent_tick::TickOutcome two_failures;
    two_failures.failed = 2;
    two_failures.errors = { "A: claim failed: x", "B: launch failed: y" };
    record_outcome(s, two_failures, 10);
    EXPECT_EQ(s.total_failed, 2u);
    // Both failures are counted, but only the first message is kept.
    EXPECT_EQ(s.last_error, "A: claim failed: x");
    EXPECT_FALSE(s.last_work_at);
    agent_tick::TickOutcome clean;
    clean.launched = 1;
    record_outcome(s, clean, 20);
    // An outcome without errors clears the previous error, while the failure total keeps what it
    // had.
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_EQ(s.last_work_at, 20);
    record_error(s, "not signed in", 30);
    EXPECT_EQ(s.total_failed, 3u);
    EXPECT_EQ(s.last_tick_at, 30);
    // An error moves the tick time to 30 but leaves the work time at 20, where something was last
    // launched.
    EXPECT_EQ(s.last_work_at, 20);
}

// The whole road against the fake cloud: the calendar lists one bound event 8 minutes ahead;
// the first tick claims and launches it, later ticks are answered "already claimed".
TEST(Scheduler, LaunchesThroughTheCloudAndLeavesNoProcessBehind)
{
    qv::testing::TempHome home;
    env::unset("XDG_DATA_HOME");
    env::unset(RESOURCES_DIR_ENV);
    env::set("QV_AGENT_WORKER", qv::testing::program("qv-stand-in-agent-worker").string());
    FakeCloud cloud;
    cloud.on("POST", "/v1/agent-tasks", Reply::json(200, Json::object())); // unused
    cloud.on("GET", "/v1/agent-tasks/{id}", task_3());
    // Both events fall inside the window, at 03:13 against an end of 03:15; the second has no task
    // bound to it and must not be claimed.
    cloud.on("GET", "/v1/calendars/events", Reply::json(200, Json::array({
        { { "id", 21 }, { "title", "Standup" }, { "start_at", "2026-12-24T03:13:00Z" }, { "agent_task_id", 3 }, { "agent_enabled", true } },
        { { "id", 22 }, { "title", "Unbound" }, { "start_at", "2026-12-24T03:13:00Z" } } })));
    auto h = spawn({ 5, 10, 5, true }, client_at(cloud.base_url()), cloud_sources());
    ASSERT_TRUE(h);
    // A skip can only come from a later tick that meets the run already claimed, so waiting for it
    // shows that the first launch is over.
    EXPECT_TRUE(eventually([&] { return h->state().total_skipped >= 1; }));
    h->request_stop();
    ASSERT_TRUE(h->wait_finished(5s));
    auto st = h->state();
    EXPECT_EQ(st.total_launched, 1u);
    EXPECT_EQ(st.total_failed, 0u);
    EXPECT_EQ(st.last_work_at, NOW);
    // 100 is the id the fake cloud gives its first claimed run.
    auto dir = agent_client::run_dir(100);
    // The scheduler does not wait for the worker, so the marker may appear after the scheduler has
    // ended. It is written last, which makes stand_in.json complete by then.
    ASSERT_TRUE(eventually([&] { return stdfs::exists(dir / "done"); }));
    std::ifstream in(dir / "stand_in.json");
    auto rec = Json::parse(in);
    int pid = rec["pid"].get<int>();
    // A process that has ended but was not reaped keeps its /proc entry, so this also proves that
    // the child was collected.
    EXPECT_TRUE(eventually([&] { return !stdfs::exists("/proc/" + std::to_string(pid)); })) << "worker left behind";
    EXPECT_EQ(cloud.requests("POST", "/v1/agent-runs/claim").at(0).json()["event_id"], 21);
    env::unset("QV_AGENT_WORKER");
}

// Each tick's calendar read, claims and task reads share one connection of their own.
TEST(Scheduler, EachTickIsOneConnection)
{
    qv::testing::TempHome home;
    env::unset("XDG_DATA_HOME");
    env::set("QV_AGENT_WORKER", qv::testing::program("qv-stand-in-agent-worker").string());
    FakeCloud cloud;
    cloud.on("GET", "/v1/agent-tasks/{id}", task_3());
    cloud.on("GET", "/v1/calendars/events", Reply::json(200, Json::array({
        { { "id", 21 }, { "title", "A" }, { "start_at", "2026-12-24T03:13:00Z" }, { "agent_task_id", 3 }, { "agent_enabled", true } },
        { { "id", 23 }, { "title", "B" }, { "start_at", "2026-12-24T03:14:00Z" }, { "agent_task_id", 3 }, { "agent_enabled", true } } })));
    auto h = spawn({ 5, 10, 5, true }, client_at(cloud.base_url()), cloud_sources());
    ASSERT_TRUE(h);
    // Both events have to be skipped on a later tick, so at least two full ticks are on record.
    EXPECT_TRUE(eventually([&] { return h->state().total_skipped >= 2; }));
    h->request_stop();
    ASSERT_TRUE(h->wait_finished(5s));
    env::unset("QV_AGENT_WORKER");
    ASSERT_EQ(h->state().total_launched, 2u);

    // Client ports of the requests, grouped by tick. The calendar listing opens a new group, so it
    // has to be the first request of a tick; requests on other paths are left out.
    std::vector<std::vector<int>> ticks;
    for (const auto& r : cloud.requests()) {
        if (r.path == "/v1/calendars/events")
            ticks.emplace_back();
        if (r.path == "/v1/calendars/events" || r.path == "/v1/agent-runs/claim" || r.path.starts_with("/v1/agent-tasks/"))
            ticks.back().push_back(r.remote_port);
    }
    // Stops here if there are too few ticks, before the first one is indexed.
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].size(), 5u); // the listing, two claims and two task reads
    std::set<int> firsts;
    for (const auto& t : ticks) {
        // A single port within a group means that its requests all went over one connection.
        EXPECT_EQ(std::set<int>(t.begin(), t.end()).size(), 1u);
        firsts.insert(t.front());
    }
    // Equal sizes mean that no port appears in two ticks, so each tick opened a connection of its
    // own.
    EXPECT_EQ(firsts.size(), ticks.size()) << "a tick reused another tick's connection";
}

} // namespace
} // namespace qv::agent_runs
