// The work queue: jobs in order on named workers, release refusing what has not started, stop
// finishing what is queued, and no worker thread left after it.

#include "core/work_queue.h"

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "support/children.h"

using namespace std::chrono_literals;

namespace {

// A job that records its number, or that it was refused.
struct Log {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<int> refused;
    qv::WorkQueue::Job job(int n)
    {
        return [this, n](bool was_refused) {
            std::lock_guard lock(mutex);
            (was_refused ? refused : ran).push_back(n);
        };
    }
};

} // namespace

TEST(WorkQueue, OneWorkerRunsJobsInOrderOnItsNamedThreadAndStopFinishesTheQueue)
{
    Log log;
    std::promise<void> entered, go;
    auto gate = go.get_future().share();
    std::atomic<bool> on_worker {false};
    {
        qv::WorkQueue lane("qv-test-lane");
        lane.post([&, gate](bool) {
            on_worker = lane.on_worker();
            entered.set_value();
            gate.wait();
        });
        for (int n = 0; n < 20; ++n)
            lane.post(log.job(n));
        entered.get_future().wait();
        EXPECT_TRUE(lane.busy());
        EXPECT_FALSE(lane.on_worker());
        EXPECT_TRUE(qv::testing::thread_names().contains("qv-test-lane"));
        go.set_value();
        lane.stop();
        EXPECT_FALSE(lane.busy());
        // After the stop every job is refused on the poster.
        lane.post(log.job(99));
    }
    EXPECT_TRUE(on_worker);
    std::vector<int> want(20);
    for (int n = 0; n < 20; ++n)
        want[n] = n;
    EXPECT_EQ(log.ran, want);
    EXPECT_EQ(log.refused, std::vector<int> {99});
    EXPECT_FALSE(qv::testing::thread_names().contains("qv-test-lane"));
}

TEST(WorkQueue, ReleaseRefusesWhatHasNotStartedAndLetsTheRunningJobFinish)
{
    Log log;
    std::promise<void> entered, go;
    auto gate = go.get_future().share();
    std::atomic<bool> finished {false};
    qv::WorkQueue lane("qv-test-release");
    lane.post([&, gate](bool) {
        entered.set_value();
        gate.wait();
        finished = true;
    });
    entered.get_future().wait();
    lane.post(log.job(1));
    lane.post(log.job(2));
    lane.release();
    lane.post(log.job(3));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.refused, (std::vector<int> {1, 2, 3}));
    }
    EXPECT_TRUE(lane.busy());
    go.set_value();
    lane.stop();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(log.ran.empty());
}

TEST(WorkQueue, SeveralWorkersRunJobsSideBySide)
{
    qv::WorkQueue pool("qv-test-pool", 3);
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    bool all_three = false;
    for (int i = 0; i < 3; ++i)
        pool.post([&](bool) {
            std::unique_lock lock(m);
            ++inside;
            cv.notify_all();
            // Each waits until all three are inside at once, which one worker alone never reaches.
            all_three = cv.wait_for(lock, 10s, [&] { return inside == 3; }) || all_three;
        });
    pool.stop();
    EXPECT_TRUE(all_three);
    EXPECT_EQ(qv::testing::thread_names().count("qv-test-pool"), 0u);
}
