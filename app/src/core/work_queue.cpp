/*
 * Runs posted jobs on a fixed set of worker threads. A job gets false when a worker runs it, and
 * true when it is handed back unrun by release() or by a post() that comes after release() or
 * stop(). m_mutex guards the job list, the flags, the running count and the worker ids, and is not
 * held while a job runs, so a job may call the queue.
 */
#include "core/work_queue.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log.h"

namespace qv {

WorkQueue::WorkQueue(std::string name, unsigned workers) : m_name(std::move(name))
{
    // There is at least one worker, since posted jobs would otherwise wait forever.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        auto task = BackgroundTask::start(m_name, [this](const StopToken& stop) { work(stop); });
        if (!task)
            QV_PANIC("{}", task.error().message);
        m_workers.push_back(std::move(*task));
    }
}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::work(const StopToken&)
{
    std::unique_lock lock(m_mutex);
    m_worker_ids.push_back(std::this_thread::get_id());
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        // An empty list after the wait means the queue is stopping; jobs still queued at stop()
        // are run first.
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Counted under the same lock that took the job off the list, so busy() sees no gap
        // between the two.
        ++m_running;
        lock.unlock();
        try {
            job(false);
        } catch (const std::exception& e) {
            // Jobs answer their own failures; one that throws must not end the worker.
            log::console(fmt::format("{}: a job ended by an error: {}", m_name, e.what()));
        } catch (...) {
            log::console(fmt::format("{}: a job ended by an error", m_name));
        }
        // What the job captured is destroyed before m_running falls and outside the lock, so its
        // destructors may use the queue too.
        job = nullptr;
        lock.lock();
        --m_running;
    }
}

void WorkQueue::post(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_released && !m_stopping) {
            m_jobs.push_back(std::move(job));
            m_changed.notify_one();
            return;
        }
    }
    job(true);
}

void WorkQueue::release()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        // The jobs are moved out under the lock and called after it; a job that is already running
        // is not affected.
        dropped.swap(m_jobs);
    }
    for (auto& job : dropped)
        job(true);
}

void WorkQueue::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // A job that calls stop() must not wait here, as it would be waiting for its own thread.
    if (on_worker())
        return;
    for (auto& worker : m_workers) {
        // Whatever a job holds is the owner's, so the owner waits for it.
        while (!worker.wait(BackgroundTask::DEFAULT_DEADLINE))
            report_not_stopped(worker.name(), BackgroundTask::DEFAULT_DEADLINE);
    }
}

bool WorkQueue::busy()
{
    std::lock_guard lock(m_mutex);
    return m_running > 0 || !m_jobs.empty();
}

bool WorkQueue::on_worker()
{
    std::lock_guard lock(m_mutex);
    return std::ranges::find(m_worker_ids, std::this_thread::get_id()) != m_worker_ids.end();
}

} // namespace qv
