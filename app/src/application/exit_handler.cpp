#include "application/exit_handler.h"

#include "core/log.h"

namespace qv::application {

void exit_handler(std::span<dispatch::Feature* const> exit_order, shell::RunEvent event, std::chrono::milliseconds deadline)
{
    if (event != shell::RunEvent::ExitRequested && event != shell::RunEvent::Exit)
        return;
    console("exit — killing launcher child");
    for (auto* feature : exit_order) {
        // One stop must not keep the others from running.
        bool stopped = false;
        try {
            stopped = feature->stop(deadline);
        } catch (...) {
        }
        if (!stopped)
            report_not_stopped(feature->name(), deadline);
    }
}

} // namespace qv::application
