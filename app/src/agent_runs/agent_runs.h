#pragma once
// Agent tasks and runs: their commands, and the in-app scheduler that start-up spawns and exit
// stops.

#include <memory>

#include "agent_runs/scheduler.h"
#include "core/guarded.h"
#include "dispatch/feature.h"

namespace qv::agent_runs {

class AgentRunsFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "agent scheduler"; }
    // The run folders' meta.json, result.json and done.
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    // Spawns the scheduler (tick 60 s, lookahead 10 min, backfill 5 min); no thread ends start-up.
    Result<void> start(dispatch::StartContext& ctx) override;
    bool stop(std::chrono::milliseconds deadline) override;

    // The running scheduler, none before start-up and after exit.
    std::shared_ptr<SchedulerHandle> scheduler() { return m_scheduler.get(); }

private:
    Guarded<std::shared_ptr<SchedulerHandle>> m_scheduler;
};

} // namespace qv::agent_runs
