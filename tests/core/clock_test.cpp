/*
 * Checks the hand-driven clock that lets other code sleep without real waiting, and briefly the
 * real one. The sleeping tests run threads against one shared ManualClock: a thread registers as a
 * sleeper, the test waits until it is counted and only then advances the time.
 */
#include "core/clock.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ManualClock, TimeMovesOnlyWhenAdvanced)
{
    qv::ManualClock clock(std::chrono::system_clock::time_point(1'767'323'045s));
    auto start = clock.now();
    EXPECT_EQ(clock.epoch_ms(), 1'767'323'045'000u);
    clock.sleep_for(0ms); // nothing to wait for
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(clock.epoch_ms(), 1'767'323'046'500u);
    EXPECT_EQ(clock.wall_now(), std::chrono::system_clock::time_point(1'767'323'046'500ms));
}

TEST(ManualClock, SleepersWakeOnceTheirEndIsPassed)
{
    qv::ManualClock clock;
    std::atomic<int> woke_short { 0 }, woke_long { 0 };
    std::thread short_sleeper([&] {
        clock.sleep_for(100ms);
        ++woke_short;
    });
    std::thread long_sleeper([&] {
        clock.sleep_for(300ms);
        ++woke_long;
    });
    // Both sleeps must have begun before time moves; one that began after an advance would end
    // that much later, and the counts below would be wrong.
    ASSERT_TRUE(clock.wait_for_sleepers(2, 10s));

    clock.advance(99ms);
    // At 99 ms neither the 100 ms nor the 300 ms sleep is over.
    EXPECT_EQ(clock.sleepers(), 2u);
    clock.advance(1ms); // exactly the end of the short sleep
    short_sleeper.join();
    EXPECT_EQ(woke_short, 1);
    EXPECT_EQ(woke_long, 0);
    EXPECT_EQ(clock.sleepers(), 1u);

    clock.advance(500ms);
    long_sleeper.join();
    EXPECT_EQ(woke_long, 1);
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_FALSE(clock.wait_for_sleepers(1, 1ms));
}

TEST(ManualClock, ASleeperCountsNoMoreOnceAdvancedPastEvenBeforeItWakes)
{
    // A driver that advances whenever someone sleeps must never advance twice for one sleep.
    qv::ManualClock clock;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            clock.sleep_for(250ms);
        done = true;
    });
    auto start = clock.now();
    // The short real wait lets the loop look at `done` again after the fiftieth sleep, when no
    // further sleeper comes.
    while (!done)
        if (clock.wait_for_sleepers(1, 5ms))
            clock.advance(250ms);
    worker.join();
    // Fifty sleeps of 250 ms make 12.5 s; one advance too many would show as an extra 250 ms.
    EXPECT_EQ(clock.now() - start, 50 * 250ms);
}

TEST(SystemClock, IsTheWallClockAndReallySleeps)
{
    auto& clock = qv::system_clock();
    EXPECT_EQ(&clock, &qv::system_clock());
    auto before = std::chrono::steady_clock::now();
    clock.sleep_for(20ms);
    EXPECT_GE(clock.now() - before, 20ms);
    // The two wall-clock readings are taken one after the other, so they are compared with a
    // second of tolerance.
    auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    EXPECT_LE(std::llabs(static_cast<long long>(clock.epoch_ms()) - static_cast<long long>(wall.count())), 1000);
}
