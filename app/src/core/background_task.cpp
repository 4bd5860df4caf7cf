/*
 * Runs bodies on their own threads and ends them by asking, never by force. A stop request sets a
 * flag in shared state, wakes waiting tokens and runs the registered callbacks; the body has to
 * notice and return. The owner then waits under a deadline and joins the thread, or leaves it
 * running if the time is up. The thread shares ownership of the state it uses, so it may outlive
 * its owner. A group does the same for many tasks under one common deadline.
 */
#include "core/background_task.h"

#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"

namespace qv {

// Shared by a source or task and the tokens made from it. The mutex guards the flag and the
// callbacks, and the flag never goes back to false.
struct StopToken::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::vector<std::function<void()>> callbacks;

    void request()
    {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(mutex);
            if (stop)
                return;
            stop = true;
            // Taken out under the lock but run after it is released, so a callback may use the
            // token itself without deadlock. A second request returns above, so none runs twice.
            run.swap(callbacks);
        }
        changed.notify_all();
        for (auto& fn : run) {
            try {
                fn();
            } catch (...) {
            }
        }
    }
};

bool StopToken::stop_requested() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->stop;
}

// A sleep that a stop cuts short: true means stop was requested, false that the time ran out. A
// stop made before the call returns true at once. A token without state can never be stopped and
// sleeps the full time.
bool StopToken::wait_for(std::chrono::milliseconds d) const
{
    if (!m_state) {
        std::this_thread::sleep_for(d);
        return false;
    }
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, d, [&] { return m_state->stop; });
}

void StopToken::on_stop(std::function<void()> fn) const
{
    if (!m_state || !fn)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->stop) {
            m_state->callbacks.push_back(std::move(fn));
            return;
        }
    }
    // Stop was already requested, so nobody would run a stored callback; it runs here on the
    // caller's thread, outside the lock. Unlike in request(), what it throws reaches the caller.
    fn();
}

StopSource::StopSource() : m_state(std::make_shared<StopToken::State>()) {}

void StopSource::request_stop() { m_state->request(); }

bool StopSource::stop_requested() const { return StopToken(m_state).stop_requested(); }

// Owned jointly by the BackgroundTask and the thread's lambda.
struct BackgroundTask::Shared {
    std::string name;
    std::shared_ptr<StopToken::State> stop = std::make_shared<StopToken::State>();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // A stop ran out its deadline: nobody waits for this body again.
    bool overran = false;
    std::thread thread;

    // Waits for the body under the deadline; joins the thread once it has returned.
    bool wait(std::chrono::milliseconds limit)
    {
        // On the task's own thread (its body, or what it held, let go of the last owner) there
        // is nothing to wait for: the thread ends as its body returns, and nobody is left to
        // join it.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
            return true;
        }
        {
            std::unique_lock lock(mutex);
            // On a timeout the thread stays joinable, so a later wait can still join it.
            if (!ended.wait_for(lock, limit, [&] { return done; }))
                return false;
        }
        // An earlier wait may have joined it already; joining twice would throw.
        if (thread.joinable())
            thread.join();
        return true;
    }
};

// Fixes one end time for several waits. With 5000 ms, a first wait of 3200 leaves 1800 for the
// next, and once the time is past left() gives 0, never a negative value.
StopDeadline::StopDeadline(std::chrono::milliseconds deadline) : m_until(std::chrono::steady_clock::now() + deadline) { }

std::chrono::milliseconds StopDeadline::left() const
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_until - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void report_not_stopped(std::string_view name, std::chrono::milliseconds deadline)
{
    log::console(fmt::format("{}: did not stop within {} ms", name, deadline.count()));
}

Result<BackgroundTask> BackgroundTask::start(std::string name, Body body)
{
    BackgroundTask task;
    task.m_shared = std::make_shared<Shared>();
    task.m_shared->name = std::move(name);
    auto shared = task.m_shared;
    try {
        // The lambda holds its own reference to the shared state, so the name, mutex and stop flag
        // last until the thread is finished with them.
        shared->thread = std::thread([shared, body = std::move(body)] {
            set_current_thread_name(shared->name);
            try {
                body(StopToken(shared->stop));
            } catch (const std::exception& e) {
                // An exception that left the thread function would terminate the process, so it is
                // logged and the task counts as ended.
                log::console(fmt::format("{}: ended by an error: {}", shared->name, e.what()));
            } catch (...) {
                log::console(fmt::format("{}: ended by an error", shared->name));
            }
            {
                std::lock_guard lock(shared->mutex);
                // Set on every way out of the body, thrown errors included, or wait() would sit
                // out its whole limit.
                shared->done = true;
            }
            shared->ended.notify_all();
        });
    } catch (const std::system_error& e) {
        return failf("cannot start thread {}: {}", task.m_shared->name, e.what());
    }
    return task;
}

BackgroundTask::BackgroundTask() = default;
BackgroundTask::BackgroundTask(BackgroundTask&&) noexcept = default;

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept
{
    if (this != &other) {
        if (m_shared)
            stop();
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

BackgroundTask::~BackgroundTask()
{
    if (!m_shared)
        return;
    // Asked before stop(), which may set the flag itself; afterwards an old overrun could not be
    // told from a new one.
    bool named = overran();
    if (!stop(DEFAULT_DEADLINE)) {
        // The owner is going away and the body will not end: say so (unless the stop that ran
        // out its deadline did), and let the thread end with the process (it holds its own
        // state, so nothing it touches here is freed under it).
        if (!named)
            report_not_stopped(m_shared->name, DEFAULT_DEADLINE);
        if (m_shared->thread.joinable())
            m_shared->thread.detach();
    }
}

bool BackgroundTask::overran() const
{
    if (!m_shared)
        return false;
    std::lock_guard lock(m_shared->mutex);
    return m_shared->overran;
}

const std::string& BackgroundTask::name() const
{
    static const std::string none;
    return m_shared ? m_shared->name : none;
}

bool BackgroundTask::running() const
{
    if (!m_shared)
        return false;
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->done;
}

StopToken BackgroundTask::token() const { return m_shared ? StopToken(m_shared->stop) : StopToken(); }

void BackgroundTask::request_stop()
{
    if (m_shared)
        m_shared->stop->request();
}

bool BackgroundTask::wait(std::chrono::milliseconds limit) { return !m_shared || m_shared->wait(limit); }

// True means the body has ended, or there is none. After one overrun, later calls only check
// whether it has ended since, without waiting.
bool BackgroundTask::stop(std::chrono::milliseconds deadline)
{
    if (!m_shared)
        return true;
    request_stop();
    // One deadline is all a body gets: at exit the next owner in line must not wait again.
    if (overran())
        return m_shared->wait(std::chrono::milliseconds(0));
    if (m_shared->wait(deadline))
        return true;
    std::lock_guard lock(m_shared->mutex);
    m_shared->overran = true;
    return false;
}

TaskGroup::TaskGroup(std::string name) : m_name(std::move(name)) {}

TaskGroup::~TaskGroup()
{
    // stop() puts the overrun tasks back in the list. Their own destructors then see the overrun,
    // neither wait nor report again, and detach the threads.
    for (const auto& name : stop())
        report_not_stopped(name, BackgroundTask::DEFAULT_DEADLINE);
}

// The caller holds m_mutex. Only tasks whose body is done are waited for, so the zero limit
// suffices and the join is brief.
void TaskGroup::reap_locked()
{
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if (!it->running()) {
            it->wait(std::chrono::milliseconds(0));
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
}

Result<void> TaskGroup::spawn(BackgroundTask::Body body, std::string task_name)
{
    // Held from the check to the insertion, so a stop cannot fall between them and miss the new
    // task. Nothing clears m_stopping: a stopped group takes no more work.
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return fail(fmt::format("{}: stopping", m_name), "stopping");
    reap_locked();
    auto task = TRY(BackgroundTask::start(task_name.empty() ? m_name : std::move(task_name), std::move(body)));
    m_tasks.push_back(std::move(task));
    return {};
}

void TaskGroup::adopt(BackgroundTask task)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            reap_locked();
            m_tasks.push_back(std::move(task));
            return;
        }
    }
    // Stopped outside the lock, since the wait may be long and would hold up the group's other
    // callers.
    task.stop();
}

size_t TaskGroup::running()
{
    std::lock_guard lock(m_mutex);
    reap_locked();
    return m_tasks.size();
}

void TaskGroup::request_stop()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Callbacks registered with on_stop run here while m_mutex is held, so they must not call back
    // into this group.
    for (auto& task : m_tasks)
        task.request_stop();
}

std::vector<std::string> TaskGroup::stop(std::chrono::milliseconds deadline)
{
    std::list<BackgroundTask> tasks;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Emptied under the lock so that the waits below run without it.
        tasks.swap(m_tasks);
    }
    // Everyone is asked before anyone is waited for, so the bodies wind down side by side: three
    // that need 1 s each take about 1 s, not 3.
    for (auto& task : tasks)
        task.request_stop();
    StopDeadline until(deadline);
    std::vector<std::string> left;
    for (auto& task : tasks)
        if (!task.stop(until.left()))
            left.push_back(task.name());
    // Those that did not end go back, so that a later stop (or the destructor) finds them; it
    // does not wait for them again.
    if (!left.empty()) {
        std::lock_guard lock(m_mutex);
        for (auto& task : tasks)
            if (task.running())
                m_tasks.push_back(std::move(task));
    }
    return left;
}

} // namespace qv
