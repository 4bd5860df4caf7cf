/*
 * Follows an occurrence through a tick: compute_due picks the events that start inside the window,
 * tick hands each to an OccurrenceRunner and counts the answers, and CloudOccurrences claims the
 * run, fetches the task and launches a worker. The first tests need no cloud, as they use fixed
 * events and scripted answers. The later ones share a fixture with a fake cloud and a substitute
 * worker, and check the requests, the run folder and the error texts. Claiming comes first, so an
 * occurrence already claimed causes no further request.
 */
#include "agent_tick/tick.h"

#include <gtest/gtest.h>

#include "agent_client/launch_support.h"
#include "agent_tick/task_events.h"
#include "core/env.h"
#include "core/resources.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::agent_tick {
namespace {

namespace stdfs = std::filesystem;
using qv::testing::FakeCloud;
using qv::testing::Reply;
using namespace agent_client;
using namespace agent_client::test;

constexpr int64_t NOW = 1798081500; // 2026-12-24T03:05:00Z

// By default the event is bound to task 1 and enabled. Passing std::nullopt as the task, or false
// for enabled, makes one that must not run.
calendar::EventOut event(int64_t id, std::string start, std::optional<int64_t> task = 1, bool enabled = true,
                         std::string title = "")
{
    calendar::EventOut e;
    e.id = id;
    // An empty title becomes "event 7" for id 7, so the events of a test can be told apart.
    e.title = title.empty() ? "event " + std::to_string(id) : title;
    e.start_at = std::move(start);
    e.agent_task_id = task;
    e.agent_enabled = enabled;
    return e;
}

TEST(AgentDue, WindowEdgesBindingAndOrder)
{
    // Listed out of order on purpose: 9 stands before 8, and 2 before the events that start
    // earlier than it.
    std::vector<calendar::EventOut> events {
        event(1, "2026-12-24T03:05:00Z"), // now
        event(2, "2026-12-24T03:15:00Z"), // now + lookahead
        event(3, "2026-12-24T03:04:59Z"), // a second before now
        event(4, "2026-12-24T03:15:01Z"), // a second past the window
        event(5, "2026-12-24T03:10:00Z", std::nullopt),
        event(6, "2026-12-24T03:10:00Z", 9, false),
        event(7, "not a time"),
        event(9, "2026-12-24T03:10:00+00:00"),
        event(8, "2026-12-24T03:10:00+00:00"),
        event(10, "2026-12-24T03:10:00Z"),
        event(8, "2026-12-24T03:10:00+00:00"), // listed twice: run twice
    };
    // With a lookahead of 10 minutes the window runs from 03:05:00Z to 03:15:00Z, both ends
    // included.
    auto due = compute_due(events, NOW, 10);
    std::vector<std::pair<int64_t, std::string>> got;
    for (const auto& d : due)
        got.emplace_back(d.event_id, d.scheduled_for);
    // Events 8, 9 and 10 start at the same instant and come out by ascending id. The start keeps
    // the event's own spelling, so "+00:00" is not rewritten to "Z".
    std::vector<std::pair<int64_t, std::string>> want {
        { 1, "2026-12-24T03:05:00Z" },
        { 8, "2026-12-24T03:10:00+00:00" },
        { 8, "2026-12-24T03:10:00+00:00" },
        { 9, "2026-12-24T03:10:00+00:00" },
        { 10, "2026-12-24T03:10:00Z" },
        { 2, "2026-12-24T03:15:00Z" },
    };
    EXPECT_EQ(got, want);
    // Adding any lookahead to this start would pass the largest int64_t; the expected answer is an
    // empty list.
    EXPECT_TRUE(compute_due(events, INT64_MAX, INT64_MAX).empty());
}

class ScriptedRunner final : public OccurrenceRunner {
public:
    // One answer for each call, in call order and not by event id.
    std::vector<Result<bool>> answers;
    std::vector<int64_t> seen;
    Result<bool> run_one(const DueOccurrence& o) override
    {
        seen.push_back(o.event_id);
        // The id is recorded first, so size() - 1 is the index of this call. at() throws when tick
        // makes more calls than there are answers.
        auto r = answers.at(seen.size() - 1);
        return r;
    }
};

TEST(AgentTick, CountsEachOccurrenceAndGoesOnAfterFailures)
{
    ScriptedRunner runner;
    // An error counts as failed, true as launched and false as skipped. The first answer is an
    // error, to show that the remaining occurrences still run.
    runner.answers = { fail("claim failed: x"), true, false, fail("launch failed: y") };
    // Events 1 to 4 are due. Event 5 is bound but starts after the window, so it counts only among
    // the bound events, and event 6 has no task and counts nowhere.
    std::vector<calendar::EventOut> events { event(1, "2026-12-24T03:06:00Z", 1, true, "A"), event(2, "2026-12-24T03:07:00Z"),
        event(3, "2026-12-24T03:08:00Z"), event(4, "2026-12-24T03:09:00Z", 1, true, "D"), event(5, "2026-12-24T04:00:00Z"),
        event(6, "2026-12-24T03:06:00Z", std::nullopt) };
    auto out = tick(runner, events, NOW, 10);
    EXPECT_EQ(out.bound_events, 5u);
    EXPECT_EQ(out.due, 4u);
    EXPECT_EQ(out.launched, 1u);
    EXPECT_EQ(out.skipped, 1u);
    EXPECT_EQ(out.failed, 2u);
    // Each error text is led by the event's title, hence the short titles on the two events that
    // fail.
    EXPECT_EQ(out.errors, (std::vector<std::string> { "A: claim failed: x", "D: launch failed: y" }));
    EXPECT_EQ(runner.seen, (std::vector<int64_t> { 1, 2, 3, 4 }));
}

class VoraRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An XDG_DATA_HOME from outside would move the data folder out of the temporary home.
        env::unset("XDG_DATA_HOME");
        env::unset(RESOURCES_DIR_ENV);
        env::set("QV_AGENT_WORKER", stand_in_worker().string());
        // The task says enabled false, and ClaimsFetchesAndLaunches still expects a launch: the
        // event's own flag decides what is due.
        cloud.on("GET", "/v1/agent-tasks/{id}",
            Reply::json(200, { { "id", 3 }, { "local_id", "loc-3" }, { "name", "Digest" }, { "prompt", "Summarise" },
                                 { "model_id", "m-1" }, { "tool_execution", "server" }, { "notify", "workspace" },
                                 { "priority", "medium" }, { "enabled", false } }));
    }
    void TearDown() override { env::unset("QV_AGENT_WORKER"); }
    qv::testing::TempHome home;
    FakeCloud cloud;
    // The +01:00 offset shows whether the start time reaches the claim and meta.json unchanged.
    DueOccurrence occ { "2026-12-24T03:10:00+01:00", "Standup", 11, 3 };
};

TEST_F(VoraRunner, ClaimsFetchesAndLaunches)
{
    // The base URL ends in "/v1/" here, yet the requests are looked up under a single /v1, so the
    // runner has to cope with both forms.
    CloudOccurrences runner(qv::testing::fixed_client(cloud.base_url() + "/v1/", "tok"), "qv-dev");
    auto r = runner.run_one(occ);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(*r);
    auto claim = cloud.requests("POST", "/v1/agent-runs/claim").at(0).json();
    // The whole body is compared, so an additional field in the claim fails the test too.
    EXPECT_EQ(claim, (Json { { "claimed_by", "qv-dev" }, { "event_id", 11 }, { "scheduled_for", "2026-12-24T03:10:00+01:00" },
                             { "task_id", 3 } }));
    // The fake cloud gives the first claimed run the id 100, which names the run folder and the
    // completion route below.
    auto dir = run_dir(100);
    ASSERT_TRUE(wait_done(dir));
    auto meta = parse_meta_json(read_text(dir / "meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->task_local_id, "loc-3");
    EXPECT_EQ(meta->model_id, "m-1");
    EXPECT_EQ(meta->jwt, "tok");
    EXPECT_EQ(meta->device_id, "qv-dev");
    EXPECT_EQ(meta->scheduled_for, occ.scheduled_for);
    // The stand-in reported through the completion route with the same token.
    auto done = cloud.wait_for("POST", "/v1/agent-runs/100/complete");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->header("authorization"), "Bearer tok");

    // The same occurrence again: the cloud says already claimed, nothing else happens.
    cloud.clear_requests();
    auto again = runner.run_one(occ);
    ASSERT_TRUE(again);
    // Already claimed is a successful result holding false, not an error; tick counts it as
    // skipped.
    EXPECT_FALSE(*again);
    EXPECT_EQ(cloud.count("GET", "/v1/agent-tasks/3"), 0u);
}

TEST_F(VoraRunner, FailuresAndTheLaunchFailureReport)
{
    CloudOccurrences runner(qv::testing::fixed_client(cloud.base_url(), "tok"), "qv-dev");
    // A queued reply serves one request; the claims after it get the fake cloud's usual answer
    // again.
    cloud.enqueue("POST", "/v1/agent-runs/claim", Reply::text(500, "boom"));
    EXPECT_EQ(runner.run_one(occ).error().message, "claim failed: claim run rejected (HTTP 500): boom");

    // This claim succeeds as run 100 before the task fetch fails.
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(404, { { "detail", "gone" } }));
    auto fetch = runner.run_one(occ);
    EXPECT_EQ(fetch.error().message, "task fetch failed: get agent task failed: " + cloud.base_url() + "/v1/agent-tasks/3: status code 404");
    cloud.remove("GET", "/v1/agent-tasks/{id}");
    // No local_id and no model_id: the run has to reach the launch without them.
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::json(200, { { "id", 3 }, { "name", "n" }, { "prompt", "p" },
        { "tool_execution", "server" }, { "notify", "none" }, { "priority", "medium" }, { "enabled", true } }));

    // The worker cannot be found: the claimed run is reported failed, not left claimed.
    env::set("QV_AGENT_WORKER", (home / "missing").string());
    // The earlier start was claimed in the step before, so only a new one gets past the claim. It
    // becomes run 101.
    occ.scheduled_for = "2026-12-24T03:11:00Z";
    auto launch_failed = runner.run_one(occ);
    ASSERT_FALSE(launch_failed);
    EXPECT_TRUE(launch_failed.error().message.starts_with("launch failed: QV_AGENT_WORKER is set but does not point to a file"))
        << launch_failed.error().message;
    auto report = cloud.wait_for("POST", "/v1/agent-runs/101/complete");
    ASSERT_TRUE(report);
    auto body = report->json();
    EXPECT_EQ(body["status"], "failed");
    // The cloud gets the same text the caller gets, "launch failed: " included.
    EXPECT_EQ(body["error"], launch_failed.error().message);
    EXPECT_EQ(body["artifact_bytes"], 0);
    // The report must not carry the token. The search covers the whole text, so no other value in
    // it may contain "tok".
    EXPECT_EQ(body.dump().find("tok"), std::string::npos);
}

TEST_F(VoraRunner, CalendarFetch)
{
    // A start of "x" is accepted, since the fetch does not read the time; compute_due is where
    // such an event drops out.
    cloud.on("GET", "/v1/calendars/events",
             Reply::json(200, Json::array({ { { "id", 1 }, { "start_at", "x" }, { "agent_task_id", 3 }, { "agent_enabled", true } } })));
    auto tok = qv::testing::fixed_client(cloud.base_url(), "tok");
    auto ok = fetch_task_events(tok, "2026-12-24T03:00:00Z", "2026-12-24T03:15:00Z");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->size(), 1u);
    auto req = cloud.requests("GET", "/v1/calendars/events").at(0);
    // The colons of the times have to be sent as %3A, and window_start comes before window_end.
    EXPECT_EQ(req.query, "window_start=2026-12-24T03%3A00%3A00Z&window_end=2026-12-24T03%3A15%3A00Z");
    cloud.on("GET", "/v1/calendars/events", Reply::json(401, { { "detail", "Not authenticated" } }));
    auto bad = fetch_task_events(tok, "a", "b");
    EXPECT_EQ(bad.error().message, "calendar fetch failed: VORA_AUTH_REJECTED: " + cloud.base_url()
                                       + "/v1/calendars/events?window_start=a&window_end=b: Not authenticated");
}

} // namespace
} // namespace qv::agent_tick
