#pragma once
// Terminal sessions and workflow runs: their commands, and their end at program exit.

#include <memory>

#include "dispatch/feature.h"

namespace qv {
class Clock;
namespace shell {
class Shell;
}
namespace prose_host {
class ProseSessions;
}
namespace terminals {
class TerminalSessions;
}
}

namespace qv::terminals {

class TerminalsFeature final : public dispatch::Feature {
public:
    // Workflow runs push their output to the pages through `app`, which outlives the feature;
    // `clock` dates the sessions and runs.
    TerminalsFeature(shell::Shell& app, Clock& clock);
    ~TerminalsFeature() override;
    std::string_view name() const override { return "terminals"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    // Kills every session's and run's process group; the tables stay usable.
    bool stop(std::chrono::milliseconds deadline) override;

    TerminalSessions& sessions() { return *m_terminals; }
    prose_host::ProseSessions& workflows() { return *m_prose; }

private:
    std::shared_ptr<TerminalSessions> m_terminals;
    std::shared_ptr<prose_host::ProseSessions> m_prose;
};

} // namespace qv::terminals
