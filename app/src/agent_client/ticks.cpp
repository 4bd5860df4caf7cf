#include "agent_client/ticks.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent_client/launch.h"
#include "agent_client/task_events.h"
#include "agent_client/times.h"

namespace qv::agent_client {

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
        auto at = parse_iso_to_unix(e.start_at);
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

Result<std::vector<calendar::EventOut>> fetch_bound_events(const std::string& jwt, const std::string& base_url,
                                                           const std::string& window_start, const std::string& window_end,
                                                           http::Session* session)
{
    auto events = calendar::qv_calendar_list_events(cloud::Client::fixed(base_url, jwt), window_start, window_end, std::nullopt,
                                                    session);
    if (!events)
        return failf("calendar fetch failed: {}", events.error().message);
    return std::move(*events);
}

TickOutcome tick(OccurrenceRunner& runner, const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes)
{
    TickOutcome out;
    auto due = compute_due(events, now, lookahead_minutes);
    out.due = due.size();
    out.bound_events = static_cast<uint64_t>(
        std::count_if(events.begin(), events.end(), bound_to_task));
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

RunRequest make_run_request(int64_t run_id, const AgentTask& task, std::string base_url, std::string jwt,
                            std::string scheduled_for, std::optional<std::string> device_id)
{
    return RunRequest { run_id, task.id, task.local_id, task.prompt, task.model_id, std::move(base_url), std::move(jwt),
                        std::move(scheduled_for), std::move(device_id) };
}

Result<void> report_launch_failure(const cloud::Client& cloud, int64_t run_id, const std::string& error, http::Session* session)
{
    RunComplete body;
    body.status = "failed";
    body.error = error;
    body.summary = "run failed";
    return complete_run(cloud, run_id, body, session);
}

Result<bool> VoraOccurrenceRunner::run_one(const DueOccurrence& occ)
{
    auto ep = cloud::Client::fixed(m_base_url, m_jwt);
    auto claim = claim_run(ep, occ.agent_task_id, occ.event_id, occ.scheduled_for, m_device_id, m_session);
    if (!claim)
        return failf("claim failed: {}", claim.error().message);
    if (std::holds_alternative<AlreadyClaimed>(*claim))
        return false;
    auto run_id = std::get<Claimed>(*claim).run_id;
    auto task = get_agent_task(ep, occ.agent_task_id, m_session);
    if (!task)
        return failf("task fetch failed: {}", task.error().message);
    auto request = make_run_request(run_id, *task, m_base_url, m_jwt, occ.scheduled_for, m_device_id);
    auto launched = launch(request);
    if (!launched) {
        auto text = fmt::format("launch failed: {}", launched.error().message);
        (void)report_launch_failure(ep, run_id, text, m_session);
        return fail(std::move(text));
    }
    return true;
}

} // namespace qv::agent_client
