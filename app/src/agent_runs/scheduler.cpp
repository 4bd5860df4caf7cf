#include "agent_runs/scheduler.h"

#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "agent_client/device_id.h"
#include "agent_client/times.h"
#include "core/thread.h"

namespace qv::agent_runs {

struct SchedulerHandle::Shared {
    std::atomic<bool> stop { false };
    mutable std::mutex mutex;
    SchedulerState state;
    mutable std::condition_variable ended;
    bool finished = false; // under mutex
};

namespace {

SchedulerSources with_defaults(SchedulerSources s, const cloud::Client& cloud)
{
    if (!s.now)
        s.now = agent_client::unix_now;
    if (!s.jwt)
        s.jwt = [cloud] { return cloud.token(); };
    if (!s.base_url)
        s.base_url = [cloud] { return cloud.base_url(); };
    if (!s.device_id)
        s.device_id = agent_client::device_id;
    if (!s.fetch_events)
        s.fetch_events = agent_client::fetch_bound_events;
    if (!s.make_runner) {
        s.make_runner = [](const std::string& base, const std::string& jwt, const std::string& device) {
            return std::make_unique<agent_client::VoraOccurrenceRunner>(base, jwt, device);
        };
    }
    return s;
}

void run_loop(std::shared_ptr<SchedulerHandle::Shared> shared, SchedulerConfig config, SchedulerSources src, std::string device)
{
    set_current_thread_name(SCHEDULER_THREAD_NAME);
    auto interval = effective_tick_seconds(config.tick_seconds);
    uint64_t limit = interval > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max() : interval * 1000;
    bool first = true;
    while (!shared->stop.load()) {
        for (uint64_t elapsed = 0; elapsed < limit;) {
            if (shared->stop.load())
                break;
            std::this_thread::sleep_for(src.slice);
            elapsed += 500;
        }
        if (shared->stop.load())
            break;
        int64_t now = src.now();
        auto [start, end] = agent_client::window_bounds(now, config.lookahead_minutes, first ? config.backfill_minutes : 0);
        first = false;
        auto jwt = src.jwt();
        if (!jwt || jwt->empty()) {
            std::lock_guard lock(shared->mutex);
            record_error(shared->state, "not signed in", now);
            continue;
        }
        auto base = src.base_url();
        auto events = src.fetch_events(*jwt, base, start, end);
        if (!events) {
            std::lock_guard lock(shared->mutex);
            record_error(shared->state, events.error().message, now);
            continue;
        }
        auto runner = src.make_runner(base, *jwt, device);
        auto outcome = agent_client::tick(*runner, *events, now, config.lookahead_minutes);
        std::lock_guard lock(shared->mutex);
        record_outcome(shared->state, outcome, now);
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->ended.notify_all();
}

} // namespace

uint64_t effective_tick_seconds(uint64_t tick_seconds) { return tick_seconds >= 6 ? tick_seconds : 5; }

void SchedulerHandle::stop()
{
    m_shared->stop.store(true);
    std::lock_guard lock(m_shared->mutex);
    m_shared->state.enabled = false;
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
    auto src = with_defaults(std::move(sources), cloud);
    // Taken here rather than on the thread: a program that ends right after start-up must not
    // find the new thread still reading the environment while it winds down.
    // Without its own id this desktop would claim runs under another host's; it does not schedule.
    auto device = src.device_id();
    if (!device)
        return failf("failed to start agent scheduler: {}", device.error().message);
    try {
        std::thread(run_loop, shared, config, std::move(src), std::move(*device)).detach();
    } catch (const std::system_error& e) {
        return failf("failed to spawn agent scheduler thread: {}", e.what());
    }
    return SchedulerHandle(config, std::move(shared));
}

void record_outcome(SchedulerState& state, const agent_client::TickOutcome& outcome, int64_t now)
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
