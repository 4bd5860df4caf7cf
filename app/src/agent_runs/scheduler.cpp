#include "agent_runs/scheduler.h"

#include <condition_variable>
#include <limits>

#include <fmt/format.h>

#include "agent_client/device_id.h"
#include "agent_client/task_events.h"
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
    return s;
}

// The calendar listing and the runner of one tick; the real ones share the tick's connection.
Result<std::vector<calendar::EventOut>> fetch_events(const SchedulerSources& src, http::Session& session, const std::string& jwt,
                                                     const std::string& base, const std::string& start, const std::string& end)
{
    if (src.fetch_events)
        return src.fetch_events(jwt, base, start, end);
    return agent_client::fetch_task_events(jwt, base, start, end, &session);
}

std::unique_ptr<agent_client::OccurrenceRunner> make_runner(const SchedulerSources& src, http::Session& session,
                                                            const std::string& base, const std::string& jwt,
                                                            const std::string& device)
{
    if (src.make_runner)
        return src.make_runner(base, jwt, device);
    return std::make_unique<agent_client::VoraOccurrenceRunner>(base, jwt, device, &session);
}

void run_loop(const StopToken& token, SchedulerHandle::Shared& shared_state, const SchedulerConfig& config, const SchedulerSources& src,
              const std::string& device)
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
        http::Session session;
        auto events = fetch_events(src, session, *jwt, base, start, end);
        if (!events) {
            std::lock_guard lock(shared->mutex);
            record_error(shared->state, events.error().message, now);
            continue;
        }
        auto runner = make_runner(src, session, base, *jwt, device);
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
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->state.enabled = false;
    }
    if (m_task)
        m_task->request_stop();
}

bool SchedulerHandle::stop(std::chrono::milliseconds deadline)
{
    stop();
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
    auto src = with_defaults(std::move(sources), cloud);
    // Taken here rather than on the thread: a program that ends right after start-up must not
    // find the new thread still reading the environment while it winds down.
    // Without its own id this desktop would claim runs under another host's; it does not schedule.
    auto device = src.device_id();
    if (!device)
        return failf("failed to start agent scheduler: {}", device.error().message);
    auto task = BackgroundTask::start(std::string(SCHEDULER_THREAD_NAME),
                                      [shared, config, src = std::move(src), device = std::move(*device)](const StopToken& token) {
                                          run_loop(token, *shared, config, src, device);
                                      });
    if (!task)
        return failf("failed to spawn agent scheduler thread: {}", task.error().message);
    return SchedulerHandle(config, std::move(shared), std::make_shared<BackgroundTask>(std::move(*task)));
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
