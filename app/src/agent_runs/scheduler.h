#pragma once
// The in-app agent scheduler: one background thread that wakes every tick, fetches the calendar
// events of a short window, and claims and launches each due occurrence (agent_client/ticks.h).
// It writes no log; what it has to say goes into SchedulerState.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/ticks.h"
#include "cloud/client.h"
#include "core/background_task.h"
#include "core/error.h"

namespace qv::agent_runs {

struct SchedulerConfig {
    uint64_t tick_seconds = 60; // below 6 the thread uses 5
    int64_t lookahead_minutes = 10;
    int64_t backfill_minutes = 5;
    bool enabled = true;
};

struct SchedulerState {
    std::optional<int64_t> last_tick_at;
    std::optional<int64_t> last_work_at;
    std::optional<std::string> last_error;
    uint64_t total_launched = 0;
    uint64_t total_skipped = 0;
    uint64_t total_failed = 0;
    bool enabled = false;
};

// The thread's name (Linux keeps at most 15 bytes).
inline constexpr std::string_view SCHEDULER_THREAD_NAME = "qv-agent-sched";

// The thread's sources, replaceable in tests. Unset members use the real ones: the system clock,
// the token and base URL of the cloud client given to spawn (read at each tick), the device id,
// the calendar listing and the Vora runner, which share one connection per tick.
struct SchedulerSources {
    std::function<int64_t()> now;
    std::function<Result<std::string>()> jwt;
    std::function<std::string()> base_url;
    std::function<Result<std::string>()> device_id;
    std::function<Result<std::vector<calendar::EventOut>>(const std::string& jwt, const std::string& base_url,
                                                          const std::string& start, const std::string& end)>
        fetch_events;
    std::function<std::unique_ptr<agent_client::OccurrenceRunner>(const std::string& base_url, const std::string& jwt,
                                                                  const std::string& device_id)>
        make_runner;
    // Real time slept per 500 ms step of the wait (tests shorten it).
    std::chrono::milliseconds slice { 500 };
};

// Copies share one scheduler; the thread is joined when it is stopped with a deadline, or
// when the last copy goes.
class SchedulerHandle {
public:
    const SchedulerConfig& config() const { return m_config; }
    // Sets the stop flag, then marks the state disabled. Never waits for the thread.
    void stop();
    // Stops and waits up to `deadline` for the thread; false when it still runs (a tick that
    // waits on the cloud).
    bool stop(std::chrono::milliseconds deadline);
    bool stop_requested() const;
    SchedulerState state() const;
    // Whether the thread has ended (after stop: within one slice, or after a running tick).
    bool finished() const;
    bool wait_finished(std::chrono::milliseconds limit) const;

    struct Shared;
    SchedulerHandle(SchedulerConfig config, std::shared_ptr<Shared> shared, std::shared_ptr<BackgroundTask> task)
        : m_config(config), m_shared(std::move(shared)), m_task(std::move(task)) {}

private:
    SchedulerConfig m_config;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<BackgroundTask> m_task;
};

// The interval the thread uses for a configured tick.
uint64_t effective_tick_seconds(uint64_t tick_seconds);

// Starts the thread and returns at once. Fails when this host has no device id ("failed to
// start agent scheduler: <reason>") or no thread can be made ("failed to spawn agent scheduler
// thread: <system error>").
Result<SchedulerHandle> spawn(SchedulerConfig config, const cloud::Client& cloud, SchedulerSources sources = {});

// The two writers of the state (now in Unix seconds).
void record_outcome(SchedulerState& state, const agent_client::TickOutcome& outcome, int64_t now);
void record_error(SchedulerState& state, const std::string& message, int64_t now);

} // namespace qv::agent_runs
