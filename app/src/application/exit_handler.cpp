#include "application/exit_handler.h"

#include <exception>

#include "agent_runs/scheduler.h"
#include "app_state/app_state.h"
#include "application/services.h"
#include "core/log.h"
#include "terminals/terminals.h"

namespace qv::application {
namespace {

// One stop must not keep the others from running.
template<typename Fn>
void guarded(Fn&& fn)
{
    try {
        fn();
    } catch (...) {
    }
}

} // namespace

void exit_handler(AppState& state, Services& services, shell::RunEvent event)
{
    if (event != shell::RunEvent::ExitRequested && event != shell::RunEvent::Exit)
        return;
    console("exit — killing launcher child");

    // Each service is stopped while its field's lock is held, in this fixed order.
    guarded([&] {
        auto slot = state.launcher_child.lock();
        if (auto child = std::move(*slot); child)
            services.kill_launcher(std::move(child));
    });
    guarded([&] {
        if (services.stop_pairing)
            services.stop_pairing();
    });
    // Terminal sessions and workflow runs end with the program, their process groups too.
    guarded([&] { terminals::end_all_sessions(state); });
    // Last: the scheduler only gets its stop flag; the thread ends on its own within a slice.
    guarded([&] {
        std::shared_ptr<agent_runs::SchedulerHandle> handle;
        {
            auto slot = state.agent_scheduler.lock();
            handle = *slot;
        }
        if (handle)
            handle->stop();
    });
}

} // namespace qv::application
