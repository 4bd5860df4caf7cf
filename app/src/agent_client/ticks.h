#pragma once
// The scheduler's tick layer: which calendar occurrences are due, and the claim and launch of
// each. It keeps no state and takes the time, window, token and device id from its caller, so
// the in-app scheduler thread and the background runner drive the same code.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "agent_client/client.h"
#include "agent_client/launch.h"
#include "calendar/listing.h"
#include "core/error.h"

namespace qv::agent_client {

struct DueOccurrence {
    std::string scheduled_for; // the event's start_at exactly as received
    std::string title;
    int64_t event_id = 0;
    int64_t agent_task_id = 0;
};

// Events bound to a task (agent_enabled, agent_task_id) whose start lies in
// [now, now + 60*lookahead], sorted by start text as bytes, then by event id.
std::vector<DueOccurrence> compute_due(const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes);

// The calendar events of the window ("calendar fetch failed: <calendar error>"), on `session`'s
// connection when given.
Result<std::vector<calendar::EventOut>> fetch_bound_events(const std::string& jwt, const std::string& base_url,
                                                           const std::string& window_start, const std::string& window_end,
                                                           http::Session* session = nullptr);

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

// Claims the run, fetches the task and launches the worker. A launch that fails after the
// claim is reported to the cloud as a failed run, so the run does not stay claimed. Given a
// session, every request of the tick goes over its one connection.
class VoraOccurrenceRunner final : public OccurrenceRunner {
public:
    VoraOccurrenceRunner(std::string base_url, std::string jwt, std::string device_id, http::Session* session = nullptr)
        : m_base_url(std::move(base_url)), m_jwt(std::move(jwt)), m_device_id(std::move(device_id)), m_session(session)
    {
    }
    Result<bool> run_one(const DueOccurrence& occurrence) override;

private:
    std::string m_base_url;
    std::string m_jwt;
    std::string m_device_id;
    http::Session* m_session = nullptr;
};

TickOutcome tick(OccurrenceRunner& runner, const std::vector<calendar::EventOut>& events, int64_t now, int64_t lookahead_minutes);

// The run request of a claimed run of `task`.
RunRequest make_run_request(int64_t run_id, const AgentTask& task, std::string base_url, std::string jwt,
                            std::string scheduled_for, std::optional<std::string> device_id);

// Tells the cloud that a claimed run could not start: status "failed", the error, summary
// "run failed", no artifact. Its own failure is returned for the caller to show or drop.
Result<void> report_launch_failure(const cloud::Client& cloud, int64_t run_id, const std::string& error,
                                   http::Session* session = nullptr);

} // namespace qv::agent_client
