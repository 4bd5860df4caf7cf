#pragma once
// The one face of a subsystem with a lifetime. A subsystem's folder implements it: its files'
// clean-up, its commands, its start-up step and its stop. The composition root lists every
// feature once, in start-up order, with its place in the exit order; it knows nothing else
// about them.

#include <chrono>
#include <string_view>

#include "core/error.h"
#include "dispatch/fwd.h"

namespace qv {
struct AppState;
class Clock;
namespace shell {
class Shell;
}
namespace cloud {
class Client;
}
}

namespace qv::dispatch {

// What start-up's steps see.
struct StartContext {
    shell::Shell& shell;
    AppState& state;
    // The account's connection, as the commands have it.
    const cloud::Client& cloud;
    // Every wait and time stamp of a step goes through it.
    Clock& clock;
};

class Feature {
public:
    virtual ~Feature() = default;

    // How the console names it when it does not stop in time.
    virtual std::string_view name() const = 0;
    // Removes what its writers left behind when a program died between a temporary file and
    // its rename (a token, a key or a note in it, which nothing would rename or remove). Called
    // once, while the program is built: before any command is served or start-up step runs.
    virtual void remove_stale_temporaries(const Deps&) { }
    // Adds the arms of its commands; called once, before the program serves commands.
    virtual void register_commands(Registry&, const Deps&) { }
    // Its start-up step, on the GUI thread. An error ends start-up (and the program).
    virtual Result<void> start(StartContext&) { return {}; }
    // Ends what its start and its commands left running, waiting at most `deadline`. False
    // when something still runs after it. Called on both exit events, so a second call finds
    // nothing to do.
    virtual bool stop(std::chrono::milliseconds /*deadline*/) { return true; }
};

// A subsystem that has commands and no lifetime: its register_commands function as a feature.
class CommandsFeature final : public Feature {
public:
    using Register = void (*)(Registry&, const Deps&);
    CommandsFeature(std::string_view name, Register add) : m_name(name), m_add(add) { }
    std::string_view name() const override { return m_name; }
    void register_commands(Registry& registry, const Deps& deps) override { m_add(registry, deps); }

private:
    std::string_view m_name;
    Register m_add;
};

} // namespace qv::dispatch
