#pragma once
// The in-app agent scheduler: one background thread that wakes every tick and runs the agent-run
// tick (agent_tick/tick.h) through the cloud client it was given. It writes no log; what it has
// to say goes into SchedulerState.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_tick/tick.h"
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

// The thread's sources, replaceable in tests. Unset members use the real ones: the device id
// and the tick's event fetch. The time of a tick is that of the cloud client's clock.
struct SchedulerSources {
    std::function<Result<std::string>()> device_id;
    agent_tick::EventFetch fetch_events;
    // Real time slept per 500 ms step of the wait (tests shorten it).
    std::chrono::milliseconds slice { 500 };
};

// Copies share one scheduler; the thread is joined when it is stopped, or when the last copy
// goes.
class SchedulerHandle {
public:
    const SchedulerConfig& config() const { return m_config; }
    // Asks the thread to end and marks the state disabled; returns at once. The thread ends
    // within one slice of its wait, or after the tick it is running.
    void request_stop();
    // request_stop, then waits up to `deadline` for the thread; false when it still runs (a
    // tick that waits on the cloud).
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

// Starts the thread and returns at once; every tick goes through `cloud`, which reads the token
// for each request. Fails when this host has no device id ("failed to start agent scheduler:
// <reason>") or no thread can be made ("failed to spawn agent scheduler thread: <system error>").
Result<SchedulerHandle> spawn(SchedulerConfig config, const cloud::Client& cloud, SchedulerSources sources = {});

// The two writers of the state (now in Unix seconds).
void record_outcome(SchedulerState& state, const agent_tick::TickOutcome& outcome, int64_t now);
void record_error(SchedulerState& state, const std::string& message, int64_t now);

} // namespace qv::agent_runs
