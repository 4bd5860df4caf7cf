#include "agent_tick/tick.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent_client/times.h"
#include "agent_tick/task_events.h"

namespace qv::agent_tick {

std::vector<DueOccurrence> compute_due(const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes)
{
    int64_t span = 0;
    int64_t upper = 0;
    if (__builtin_mul_overflow(int64_t(60), lookahead_minutes, &span) || __builtin_add_overflow(now, span, &upper))
        upper = lookahead_minutes < 0 ? INT64_MIN : INT64_MAX;
    std::vector<DueOccurrence> due;
    for (const auto& e : events) {
        if (!bound_to_task(e))
            continue;
        auto at = agent_client::parse_iso_to_unix(e.start_at);
        if (!at || *at < now || *at > upper)
            continue;
        due.push_back(DueOccurrence { e.start_at, e.title, e.id, *e.agent_task_id });
    }
    std::stable_sort(due.begin(), due.end(), [](const DueOccurrence& a, const DueOccurrence& b) {
        if (a.scheduled_for != b.scheduled_for)
            return a.scheduled_for < b.scheduled_for;
        return a.event_id < b.event_id;
    });
    return due;
}

TickOutcome tick(OccurrenceRunner& runner, const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes)
{
    TickOutcome out;
    auto due = compute_due(events, now, lookahead_minutes);
    out.due = due.size();
    out.bound_events = static_cast<uint64_t>(std::count_if(events.begin(), events.end(), bound_to_task));
    for (const auto& occ : due) {
        auto r = runner.run_one(occ);
        if (!r) {
            ++out.failed;
            out.errors.push_back(fmt::format("{}: {}", occ.title, r.error().message));
        } else if (*r) {
            ++out.launched;
        } else {
            ++out.skipped;
        }
    }
    return out;
}

Result<TickOutcome> run_tick(const cloud::Client& cloud, const std::string& device_id, const TickWindow& window, const EventFetch& fetch)
{
    auto [start, end] = agent_client::window_bounds(window.now, window.lookahead_minutes, window.backfill_minutes);
    auto at = cloud.on_one_connection();
    auto events = TRY(fetch ? fetch(at, start, end) : fetch_task_events(at, start, end));
    CloudOccurrences occurrences(at, device_id);
    return tick(occurrences, events, window.now, window.lookahead_minutes);
}

Result<agent_client::LaunchedRun> launch_claimed(const cloud::Client& cloud, int64_t run_id, const agent_client::AgentTask& task,
                                                 std::string scheduled_for, std::optional<std::string> device_id)
{
    // The worker reports with the token and to the place the claim went.
    auto jwt = TRY(cloud.token());
    agent_client::RunRequest request { .run_id = run_id,
                                       .task_id = task.id,
                                       .task_local_id = task.local_id,
                                       .prompt = task.prompt,
                                       .model_id = task.model_id,
                                       .base_url = cloud.base_url(),
                                       .jwt = std::move(jwt),
                                       .scheduled_for = std::move(scheduled_for),
                                       .device_id = std::move(device_id) };
    auto launched = agent_client::launch(request);
    if (!launched) {
        agent_client::RunComplete report;
        report.status = "failed";
        report.error = fmt::format("launch failed: {}", launched.error().message);
        report.summary = "run failed";
        (void)agent_client::complete_run(cloud, run_id, report);
    }
    return launched;
}

Result<bool> CloudOccurrences::run_one(const DueOccurrence& occ)
{
    auto claim = agent_client::claim_run(m_cloud, occ.agent_task_id, occ.event_id, occ.scheduled_for, m_device_id);
    if (!claim)
        return failf("claim failed: {}", claim.error().message);
    if (std::holds_alternative<agent_client::AlreadyClaimed>(*claim))
        return false;
    auto run_id = std::get<agent_client::Claimed>(*claim).run_id;
    auto task = agent_client::get_agent_task(m_cloud, occ.agent_task_id);
    if (!task)
        return failf("task fetch failed: {}", task.error().message);
    if (auto launched = launch_claimed(m_cloud, run_id, *task, occ.scheduled_for, m_device_id); !launched)
        return failf("launch failed: {}", launched.error().message);
    return true;
}

} // namespace qv::agent_tick
