#pragma once
// The runner program: command line, credential, and the tick loop over the agent-run tick
// (agent_tick/tick.h) that the desktop's scheduler runs too.

#include <cstdint>
#include <span>
#include <string>

#include "agent_tick/tick.h"
#include "cloud/client.h"
#include "runner/runner_credential.h"
#include "runner/runner_options.h"

namespace qv::agent::runner {

// One tick through `cloud` at its clock's time: the window's calendar events, then claim and
// launch of each due occurrence under `device`. A failed fetch prints its line and counts
// nothing.
agent_tick::TickOutcome run_once(const cloud::Client& cloud, const std::string& device, int64_t lookahead_minutes,
                                 int64_t backfill_minutes);

// The whole program; the exit status. Its waits and tick times go through `clock`.
int runner_main(std::span<const std::string> args, Clock& clock);

} // namespace qv::agent::runner
