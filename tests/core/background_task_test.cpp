#include "core/background_task.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/children.h"

using namespace std::chrono_literals;

using qv::testing::thread_names;

TEST(BackgroundTask, RunsNamedAndStopsAWaitingBodyAtOnce)
{
    std::atomic<int> rounds { 0 };
    auto task = qv::BackgroundTask::start("qv-test-waiting-loop", [&](const qv::StopToken& stop) {
        while (!stop.wait_for(10s))
            ++rounds;
    });
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->running());
    for (int i = 0; i < 200 && !thread_names().contains("qv-test-waiting"); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(thread_names().contains("qv-test-waiting"));

    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(task->stop(2s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(task->running());
    EXPECT_EQ(rounds.load(), 0);
    EXPECT_FALSE(thread_names().contains("qv-test-waiting"));
}

TEST(BackgroundTask, StopCallbacksUnblockABodyAndABodyThatOverrunsIsReported)
{
    // A body blocked elsewhere is woken by its stop callback.
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    auto blocked = qv::BackgroundTask::start("qv-test-blocked", [&](const qv::StopToken& stop) {
        stop.on_stop([&] {
            std::lock_guard l(m);
            woken = true;
            cv.notify_all();
        });
        std::unique_lock l(m);
        cv.wait(l, [&] { return woken; });
    });
    ASSERT_TRUE(blocked);
    EXPECT_TRUE(blocked->stop(2s));

    // A body that ignores the stop outlives the deadline; the task keeps it and a later wait joins it.
    std::atomic<bool> release { false };
    auto stubborn = qv::BackgroundTask::start("qv-test-stubborn", [&](const qv::StopToken&) {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(stubborn);
    EXPECT_FALSE(stubborn->stop(50ms));
    EXPECT_TRUE(stubborn->running());
    EXPECT_TRUE(stubborn->token().stop_requested());
    release = true;
    EXPECT_TRUE(stubborn->wait(2s));
    EXPECT_FALSE(stubborn->running());

    // An exception out of a body ends the task only.
    auto throwing = qv::BackgroundTask::start("qv-test-throws", [](const qv::StopToken&) { throw std::runtime_error("boom"); });
    ASSERT_TRUE(throwing);
    EXPECT_TRUE(throwing->wait(2s));
}

// A body that does not end holds up one stop only: a later stop and the destructor do not wait
// for it again (and the destructor does not name it a second time), so that one stuck body
// delays an exit once.
TEST(BackgroundTask, ABodyThatOverranItsStopIsNotWaitedForAgain)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        auto task = qv::BackgroundTask::start("qv-test-overrun", [release](const qv::StopToken&) {
            while (!release->load())
                std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(task);
        EXPECT_FALSE(task->overran());
        EXPECT_FALSE(task->stop(20ms));
        EXPECT_TRUE(task->overran());
        EXPECT_FALSE(task->stop(5s));
        EXPECT_TRUE(task->running());
        ::testing::internal::CaptureStderr();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    release->store(true);
    for (int i = 0; i < 400 && thread_names().contains("qv-test-overrun"); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(thread_names().contains("qv-test-overrun"));
}

// The owner of a task can end up held by the task's own body (a state that owns its worker):
// when the body lets go of it, the owner goes on the task's thread, which must neither wait for
// itself nor take the program down.
TEST(BackgroundTask, AnOwnerThatGoesOnItsOwnTaskThreadEndsItCleanly)
{
    struct Owner {
        qv::BackgroundTask task;
    };
    auto before = thread_names().size();
    std::promise<void> go;
    std::promise<void> released;
    auto owner = std::make_shared<Owner>();
    auto started = qv::BackgroundTask::start("qv-test-self-owned", [held = owner, gate = go.get_future().share(), &released](const qv::StopToken&) mutable {
        gate.wait();
        held.reset(); // the last owner, on this thread
        released.set_value();
    });
    ASSERT_TRUE(started);
    owner->task = std::move(*started);
    owner.reset();
    ::testing::internal::CaptureStderr();
    go.set_value();
    ASSERT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
    // Not reported as a task that did not stop: it never waited for itself.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 400 && thread_names().size() > before; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(thread_names().size(), before);
}

TEST(TaskGroup, ReapsEndedTasksAndStopsTheRestWithinOneDeadline)
{
    auto before = thread_names().size();
    qv::TaskGroup group("qv-test-group");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(group.spawn([](const qv::StopToken&) {}));
    for (int i = 0; i < 200 && group.running() > 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(group.running(), 0u);

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(group.spawn([](const qv::StopToken& stop) { stop.wait_for(60s); }, "qv-test-member"));
    EXPECT_EQ(group.running(), 4u);
    EXPECT_TRUE(group.stop(2s).empty());
    EXPECT_EQ(thread_names().size(), before);

    // A stopped group takes no more work.
    auto refused = group.spawn([](const qv::StopToken&) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "stopping");
}

TEST(StopSource, TokenSeesTheStopAndLateCallbacksRunAtOnce)
{
    qv::StopSource source;
    auto token = source.token();
    EXPECT_FALSE(token.stop_requested());
    EXPECT_FALSE(token.wait_for(1ms));
    source.request_stop();
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(token.wait_for(10s));
    bool ran = false;
    token.on_stop([&] { ran = true; });
    EXPECT_TRUE(ran);
}
