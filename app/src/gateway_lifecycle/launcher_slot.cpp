// Keeping and stopping the launcher.

#include "gateway_lifecycle/launcher_slot.h"

#include <fmt/format.h>

#include "core/log.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;

void stop_child(proc::Child& child, Clock& clock)
{
    auto s = settings();
    (void)child.kill_group(SIGKILL);
    (void)child.wait_for(2s);
    // The gateway dies with the group; wait for its port so that a restart that follows
    // cannot mistake the old gateway for the new one.
    auto deadline = clock.now() + s.port_close_wait;
    while (tcp_port_open(s.port, 200ms)) {
        if (clock.now() >= deadline) {
            log_to_file(fmt::format("stop_launcher: gateway port {} still open after {}", s.port, format_duration(s.port_close_wait)));
            return;
        }
        clock.sleep_for(50ms);
    }
}

} // namespace

void LauncherSlot::put(std::unique_ptr<proc::Child> child)
{
    std::unique_ptr<proc::Child> previous;
    {
        auto slot = m_child.lock();
        previous = std::exchange(*slot, std::move(child));
    }
}

bool LauncherSlot::stop(const std::function<void()>& found)
{
    auto slot = m_child.lock();
    auto child = std::move(*slot);
    if (!child)
        return false;
    if (found)
        found();
    stop_child(*child, m_clock);
    return true;
}

bool LauncherSlot::holds() { return static_cast<bool>(*m_child.lock()); }

bool LauncherSlot::running()
{
    auto slot = m_child.lock();
    if (!*slot)
        return false;
    auto ended = (*slot)->try_wait();
    return ended && !*ended;
}

std::optional<proc::Pid> LauncherSlot::pid()
{
    auto slot = m_child.lock();
    if (!*slot)
        return std::nullopt;
    return (*slot)->pid();
}

} // namespace qv::gateway_lifecycle
