#pragma once
// The agent-run tick, as the in-app scheduler and the background runner both run it: the bound
// calendar events of a short window (agent_tick/task_events.h), the occurrences among them that
// are due, and for each the claim, the task read, the worker's launch and the report of a launch
// that failed. It keeps no state: the time, the window and the device id come from its caller,
// and every request goes through the cloud client it is handed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/client.h"
#include "agent_client/launch.h"
#include "calendar/listing.h"
#include "cloud/client.h"
#include "core/error.h"

namespace qv::agent_tick {

struct DueOccurrence {
    std::string scheduled_for; // the event's start_at exactly as received
    std::string title;
    int64_t event_id = 0;
    int64_t agent_task_id = 0;
};

// Events bound to a task (agent_enabled, agent_task_id) whose start lies in
// [now, now + 60*lookahead], sorted by start text as bytes, then by event id.
std::vector<DueOccurrence> compute_due(const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes);

struct TickOutcome {
    std::vector<std::string> errors; // "<title>: <error>" per failed occurrence
    uint64_t bound_events = 0;
    uint64_t due = 0;
    uint64_t launched = 0;
    uint64_t skipped = 0;
    uint64_t failed = 0;
};

class OccurrenceRunner {
public:
    virtual ~OccurrenceRunner() = default;
    // true: launched; false: skipped (already claimed); error: the occurrence failed.
    virtual Result<bool> run_one(const DueOccurrence& occurrence) = 0;
};

// Claims the run under the device id, reads the task and launches the worker, each through
// `cloud` (over its kept connection when it has one).
class CloudOccurrences final : public OccurrenceRunner {
public:
    CloudOccurrences(cloud::Client cloud, std::string device_id) : m_cloud(std::move(cloud)), m_device_id(std::move(device_id)) {}
    Result<bool> run_one(const DueOccurrence& occurrence) override;

private:
    cloud::Client m_cloud;
    std::string m_device_id;
};

// Runs each due occurrence of `events` and counts the outcomes; a failed one does not stop the
// others.
TickOutcome tick(OccurrenceRunner& runner, const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes);

// The time and window of one tick, in Unix seconds and minutes.
struct TickWindow {
    int64_t now = 0;
    int64_t lookahead_minutes = 10;
    int64_t backfill_minutes = 0;
};

// Where a tick's events come from: fetch_task_events, unless a test sets its own.
using EventFetch = std::function<Result<std::vector<calendar::EventOut>>(const cloud::Client& cloud, const std::string& window_start,
                                                                         const std::string& window_end)>;

// One whole tick under `device_id`: the events of [now - backfill, now + lookahead], then the
// occurrences due in the lookahead, every request over one connection of the tick's own. The
// token is read for each request, so a sign-out during the tick is seen at its next request. A
// failed event fetch is the tick's error ("calendar fetch failed: ..."), and nothing is claimed.
Result<TickOutcome> run_tick(const cloud::Client& cloud, const std::string& device_id, const TickWindow& window,
                             const EventFetch& fetch = {});

// Starts claimed run `run_id` of `task`: its request carries the base URL and the token that
// `cloud` gives now. A launch that fails is reported to the cloud as a failed run ("launch
// failed: <error>", summary "run failed", no artifact), so the run does not stay claimed; the
// launch's own error is returned and the report's own failure dropped.
Result<agent_client::LaunchedRun> launch_claimed(const cloud::Client& cloud, int64_t run_id, const agent_client::AgentTask& task,
                                                 std::string scheduled_for, std::optional<std::string> device_id);

} // namespace qv::agent_tick
