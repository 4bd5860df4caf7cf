#include "application/exit_handler.h"

#include <exception>

#include "application/app_state.h"
#include "application/services.h"
#include "core/log.h"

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

void exit_handler(shell::Shell& app, Services& services, shell::RunEvent event)
{
    if (event != shell::RunEvent::ExitRequested && event != shell::RunEvent::Exit)
        return;
    console("exit — killing launcher child");
    auto* state = app.state<AppState>();
    if (!state)
        return;

    // Each service is stopped while its field's lock is held, in this fixed order.
    guarded([&] {
        auto slot = state->launcher_child.lock();
        if (auto child = std::move(*slot); child)
            services.kill_launcher(std::move(child));
    });
    guarded([&] {
        auto slot = state->pairing_heartbeat.lock();
        if (auto heartbeat = std::move(*slot); heartbeat)
            services.pairing_heartbeat_stop(*heartbeat);
    });
    guarded([&] {
        auto slot = state->pairing_server.lock();
        if (auto server = std::move(*slot); server)
            services.pairing_server_stop(*server);
    });
    guarded([&] {
        auto slot = state->scheduler.lock();
        if (auto handle = std::move(*slot); handle)
            services.stop_scheduler(*handle);
    });
}

} // namespace qv::application
