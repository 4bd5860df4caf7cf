#pragma once
// Time as the program reads it and waits on it. Everything that waits takes a Clock, so that
// tests can run a 13-second wait in no time with a ManualClock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace qv {

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since the Unix epoch (proleptic Gregorian, UTC).
std::string utc_iso8601(int64_t epoch_seconds);

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for deadlines and elapsed times.
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Milliseconds since the Unix epoch (0 before it).
    virtual uint64_t epoch_ms() = 0;
    // Blocks the calling thread for `d` of this clock's time.
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
    // Wall-clock time; by default epoch_ms() as a time point.
    virtual std::chrono::system_clock::time_point wall_now();
    // Sleeps like sleep_for, but a notify of `woken` ends the sleep early once `done` holds
    // (`lock` holds the mutex `done` is read under, as for a condition variable). True when
    // `done` holds at the end. By default the sleep is never cut short (a test's clock).
    virtual bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& woken, std::chrono::milliseconds d,
                          const std::function<bool()>& done);
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    uint64_t epoch_ms() override;
    void sleep_for(std::chrono::milliseconds d) override;
    std::chrono::system_clock::time_point wall_now() override;
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& woken, std::chrono::milliseconds d,
                  const std::function<bool()>& done) override;
};

// The one system clock of the process.
Clock& system_clock();

// Time that moves only when advance() is called. A sleeper wakes once the clock has been
// advanced to or past the end of its sleep.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wall = {});

    std::chrono::steady_clock::time_point now() override;
    uint64_t epoch_ms() override;
    void sleep_for(std::chrono::milliseconds d) override;
    std::chrono::system_clock::time_point wall_now() override;

    void advance(std::chrono::milliseconds d);
    // Threads whose sleep has not ended yet.
    size_t sleepers();
    // Waits, for up to `real_limit` of real time, until at least `n` threads sleep on this
    // clock; false when they did not.
    bool wait_for_sleepers(size_t n, std::chrono::milliseconds real_limit);

private:
    size_t sleepers_locked() const;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_now { std::chrono::hours(1000) };
    std::chrono::system_clock::time_point m_wall;
    std::multiset<std::chrono::steady_clock::time_point> m_deadlines;
};

} // namespace qv
