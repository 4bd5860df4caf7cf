#include "agent_runs/scheduler.h"

#include <condition_variable>
#include <limits>

#include <fmt/format.h>

#include "agent_client/device_id.h"
#include "agent_client/times.h"

namespace qv::agent_runs {

struct SchedulerHandle::Shared {
    std::atomic<bool> stop { false };
    mutable std::mutex mutex;
    SchedulerState state;
    mutable std::condition_variable ended;
    bool finished = false; // under mutex
};

namespace {

void run_loop(const StopToken& token, SchedulerHandle::Shared& shared_state, const SchedulerConfig& config, const cloud::Client& cloud,
              const SchedulerSources& src, const std::string& device)
{
    auto* shared = &shared_state;
    auto stopping = [&] { return shared->stop.load() || token.stop_requested(); };
    auto interval = effective_tick_seconds(config.tick_seconds);
    uint64_t limit = interval > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max() : interval * 1000;
    bool first = true;
    while (!stopping()) {
        for (uint64_t elapsed = 0; elapsed < limit;) {
            if (stopping() || token.wait_for(src.slice))
                break;
            elapsed += 500;
        }
        if (stopping())
            break;
        agent_tick::TickWindow window { agent_client::unix_now(cloud.clock()), config.lookahead_minutes,
                                        first ? config.backfill_minutes : 0 };
        first = false;
        if (auto jwt = cloud.token(); !jwt || jwt->empty()) {
            std::lock_guard lock(shared->mutex);
            record_error(shared->state, "not signed in", window.now);
            continue;
        }
        auto outcome = agent_tick::run_tick(cloud, device, window, src.fetch_events);
        std::lock_guard lock(shared->mutex);
        if (outcome)
            record_outcome(shared->state, *outcome, window.now);
        else
            record_error(shared->state, outcome.error().message, window.now);
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->ended.notify_all();
}

} // namespace

uint64_t effective_tick_seconds(uint64_t tick_seconds) { return tick_seconds >= 6 ? tick_seconds : 5; }

void SchedulerHandle::request_stop()
{
    m_shared->stop.store(true);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->state.enabled = false;
    }
    if (m_task)
        m_task->request_stop();
}

bool SchedulerHandle::stop(std::chrono::milliseconds deadline)
{
    request_stop();
    return !m_task || m_task->stop(deadline);
}

bool SchedulerHandle::stop_requested() const { return m_shared->stop.load(); }

SchedulerState SchedulerHandle::state() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state;
}

bool SchedulerHandle::finished() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->finished;
}

bool SchedulerHandle::wait_finished(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->ended.wait_for(lock, limit, [&] { return m_shared->finished; });
}

Result<SchedulerHandle> spawn(SchedulerConfig config, const cloud::Client& cloud, SchedulerSources sources)
{
    auto shared = std::make_shared<SchedulerHandle::Shared>();
    shared->state.enabled = config.enabled;
    // Taken here rather than on the thread: a program that ends right after start-up must not
    // find the new thread still reading the environment while it winds down.
    // Without its own id this desktop would claim runs under another host's; it does not schedule.
    auto device = sources.device_id ? sources.device_id() : agent_client::device_id();
    if (!device)
        return failf("failed to start agent scheduler: {}", device.error().message);
    auto task = BackgroundTask::start(std::string(SCHEDULER_THREAD_NAME), [shared, config, cloud, src = std::move(sources),
                                                                           device = std::move(*device)](const StopToken& token) {
        run_loop(token, *shared, config, cloud, src, device);
    });
    if (!task)
        return failf("failed to spawn agent scheduler thread: {}", task.error().message);
    return SchedulerHandle(config, std::move(shared), std::make_shared<BackgroundTask>(std::move(*task)));
}

void record_outcome(SchedulerState& state, const agent_tick::TickOutcome& outcome, int64_t now)
{
    state.last_tick_at = now;
    state.total_launched += outcome.launched;
    state.total_skipped += outcome.skipped;
    state.total_failed += outcome.failed;
    if (outcome.launched > 0)
        state.last_work_at = now;
    state.last_error = outcome.errors.empty() ? std::nullopt : std::optional<std::string>(outcome.errors.front());
}

void record_error(SchedulerState& state, const std::string& message, int64_t now)
{
    state.last_tick_at = now;
    state.total_failed += 1;
    state.last_error = message;
}

} // namespace qv::agent_runs
