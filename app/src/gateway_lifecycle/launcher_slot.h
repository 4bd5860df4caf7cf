#pragma once
// The running launcher, owned by the gateway's life: one at a time, started by it and stopped
// by it, by sign-in, sign-out and relogin (through the account side), and at exit.
//
// Stopping a launcher kills its whole process group (the gateway runs in it) and then waits
// until the gateway port is closed, so a restart never reports success against the old
// gateway and no gateway keeps running with a token after a logout or exit.

#include <functional>
#include <memory>

#include "core/clock.h"
#include "core/guarded.h"
#include "core/process.h"

namespace qv::gateway_lifecycle {

// The wait for the port goes through `clock`, which outlives the slot.
class LauncherSlot {
public:
    explicit LauncherSlot(Clock& clock) : m_clock(clock) { }
    LauncherSlot(const LauncherSlot&) = delete;
    LauncherSlot& operator=(const LauncherSlot&) = delete;

    // Keeps a started launcher; the one it replaces is released without a stop (the callers
    // that restart stop the old one first).
    void put(std::unique_ptr<proc::Child> child);
    // Takes the launcher out and stops it, the slot locked until its gateway's port has closed
    // (bounded by Settings::port_close_wait). `found` runs first, once there is one to stop.
    // True when there was one, ended or not.
    bool stop(const std::function<void()>& found = {});
    // A launcher was started and not yet stopped (it may have ended on its own).
    bool holds();
    // ... and has not ended. A child that cannot be asked counts as ended.
    bool running();
    // Its process id; none when the slot is empty.
    std::optional<proc::Pid> pid();

private:
    Clock& m_clock;
    Guarded<std::unique_ptr<proc::Child>> m_child;
};

} // namespace qv::gateway_lifecycle
