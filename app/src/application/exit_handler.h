#pragma once
// Stops what start-up and the commands left running when the application ends.

#include <chrono>
#include <span>

#include "core/background_task.h"
#include "dispatch/feature.h"
#include "shell/shell.h"

namespace qv::application {

// How long each feature may take to stop at exit.
inline constexpr std::chrono::milliseconds EXIT_DEADLINE = BackgroundTask::DEFAULT_DEADLINE;

// Acts on both exit events: prints the exit line, then stops every feature in exit order, each
// within `deadline`; one that does not stop in time is named on the console. The first pass
// stops them; the second finds nothing left to stop.
void exit_handler(std::span<dispatch::Feature* const> exit_order, shell::RunEvent event,
                  std::chrono::milliseconds deadline = EXIT_DEADLINE);

} // namespace qv::application
