#pragma once
// Local modules and the cloud marketplace: the module commands, the start-up discovery that
// fills the registry, and the end of module calls and installs at exit.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "core/background_task.h"
#include "core/guarded.h"
#include "dispatch/feature.h"

namespace qv::shell {
class Shell;
}

namespace qv::modules {

namespace registry {
class Registry;
}

class ModulesFeature final : public dispatch::Feature {
public:
    ModulesFeature();
    ~ModulesFeature() override;
    std::string_view name() const override { return "modules"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    // Scans <data folder>/modules, then the resources' modules folder; without a data folder
    // the registry stays empty ("modules disabled").
    Result<void> start(dispatch::StartContext& ctx) override;
    // Kills the module programs still running, so that their calls end, and waits for the
    // calls and installs.
    bool stop(std::chrono::milliseconds deadline) override;

    // The registry in use (internally locked); commands copy the handle and let go at once.
    std::shared_ptr<registry::Registry> current_registry();
    // The discovery of start-up, with its console lines.
    void discover(shell::Shell& app, const std::filesystem::path& data_dir);

    // Module calls and URL installs run here, apart from the dispatcher's small pool, so that
    // a module that never ends or a server that stalls cannot starve the other commands.
    struct Workers {
        TaskGroup tasks { "qv-module-work" };
        std::mutex mutex;
        std::set<int> programs;
        void program(int pid, bool running);
        void kill_programs();
    };

private:
    Guarded<std::shared_ptr<registry::Registry>> m_registry;
    std::shared_ptr<Workers> m_workers;
};

} // namespace qv::modules
