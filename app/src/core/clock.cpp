/*
 * Implements the real clock on the standard library's clocks, a manual clock that tests move by
 * hand, and the formatting of epoch seconds as UTC text. On the manual clock, sleepers record when
 * their sleep ends and block on a condition variable until advance() has moved the time that far.
 * The same variable wakes whoever waits for sleepers to arrive, so its notifies go to all waiters.
 */
#include "core/clock.h"

#include <fmt/format.h>

#include <thread>

namespace qv {

std::chrono::system_clock::time_point Clock::wall_now()
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(epoch_ms()));
}

bool Clock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable&, std::chrono::milliseconds d,
                     const std::function<bool()>& done)
{
    // The mutex is released during the sleep so that other threads can change what `done` reads;
    // it is held again when `done` runs.
    lock.unlock();
    sleep_for(d);
    lock.lock();
    return done();
}

std::chrono::steady_clock::time_point SystemClock::now() { return std::chrono::steady_clock::now(); }

uint64_t SystemClock::epoch_ms()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void SystemClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::chrono::system_clock::time_point SystemClock::wall_now() { return std::chrono::system_clock::now(); }

bool SystemClock::wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& woken, std::chrono::milliseconds d,
                           const std::function<bool()>& done)
{
    return woken.wait_for(lock, d, done);
}

Clock& system_clock()
{
    // Never destroyed: threads and static objects may still read it while the process exits.
    static auto* clock = new SystemClock;
    return *clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wall) : m_wall(wall) { }

std::chrono::steady_clock::time_point ManualClock::now()
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

uint64_t ManualClock::epoch_ms()
{
    std::lock_guard lock(m_mutex);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_wall.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

std::chrono::system_clock::time_point ManualClock::wall_now()
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

void ManualClock::sleep_for(std::chrono::milliseconds d)
{
    std::unique_lock lock(m_mutex);
    auto deadline = m_now + d;
    // A zero or negative sleep returns without ever counting as a sleeper.
    if (m_now >= deadline)
        return;
    // Recorded before the notify, so that wait_for_sleepers sees it. Several sleeps may share one
    // end; erasing by iterator removes only this thread's entry.
    auto it = m_deadlines.insert(deadline);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_now >= deadline; });
    m_deadlines.erase(it);
}

void ManualClock::advance(std::chrono::milliseconds d)
{
    {
        // Both times move under one lock, so no reader sees one without the other.
        std::lock_guard lock(m_mutex);
        m_now += d;
        m_wall += d;
    }
    m_changed.notify_all();
}

// Expects m_mutex to be held by the caller.
size_t ManualClock::sleepers_locked() const
{
    // A sleeper whose end has passed counts no more, even before its thread has woken.
    return static_cast<size_t>(std::distance(m_deadlines.upper_bound(m_now), m_deadlines.end()));
}

size_t ManualClock::sleepers()
{
    std::lock_guard lock(m_mutex);
    return sleepers_locked();
}

bool ManualClock::wait_for_sleepers(size_t n, std::chrono::milliseconds real_limit)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, real_limit, [&] { return sleepers_locked() >= n; });
}

std::string utc_iso8601(int64_t secs)
{
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // Division rounds toward zero, so times before 1970 are moved to the day before: -1 becomes
    // day -1 with 86399 seconds, 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Civil from days (eras of 146097 days counted from 0000-03-01).
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    // Years are counted from 1 March here, which puts the leap day last. For 0 seconds, doe is
    // 135080, yoe 369 and y 1969; doy 306 gives mp 10 and d 1, so m is 1 and the year moves on to
    // 1970.
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        y += 1;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

} // namespace qv
