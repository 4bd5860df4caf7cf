#pragma once
// Jobs run in the order they were posted by a fixed set of named background tasks; with one
// worker, a lane that runs them one at a time. Giving up (release) and ending (stop) are the
// owner's, so every job either runs or is told that it will not.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/background_task.h"

namespace qv {

class WorkQueue {
public:
    // Runs on a worker with false; or on the poster (or the releaser) with true, when the
    // queue no longer runs jobs.
    using Job = std::function<void(bool refused)>;

    // Starts `workers` tasks named `name`.
    explicit WorkQueue(std::string name, unsigned workers = 1);
    // Stops.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(Job job);
    // Gives up the jobs not started: they, and every job posted later, are refused at once on
    // the calling thread. The jobs that run go on.
    void release();
    // Lets the queued jobs run, then ends the workers and waits for them; each deadline that
    // passes without their end names them on the console. From a worker it only asks.
    void stop();

    // A job runs or waits.
    bool busy();
    // The calling thread is one of the workers.
    bool on_worker();
    const std::string& name() const { return m_name; }

private:
    void work(const StopToken& stop);

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    size_t m_running = 0;
    bool m_released = false;
    bool m_stopping = false;
    std::vector<std::thread::id> m_worker_ids;
    std::vector<BackgroundTask> m_workers;
};

} // namespace qv
