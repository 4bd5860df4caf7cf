#pragma once
// Assembly of the desktop program on a shell: the managed states, the command handler and
// the exit handler. The GTK program's main() and the headless test driver both use it.

#include <functional>
#include <memory>
#include <string>

#include "application/services.h"
#include "shell/shell.h"

namespace qv {
struct AppState;
namespace dispatch {
class Dispatcher;
}
}

namespace qv::application {

// The values the workspace sync client is made from, read once while building.
struct WorkspaceEnv {
    std::string jwt;      // VORA_API_KEY as set; empty when unset or not valid text
    std::string base_url; // first non-blank of VORA_BASE, VORA_URL, BRENMOOR_VORA_URL, untrimmed
};
WorkspaceEnv read_workspace_env();
// "https://" and the cloud API host, no path.
std::string default_base_url();

struct Assembly {
    Assembly();
    ~Assembly();
    Assembly(Assembly&&) noexcept;
    Assembly& operator=(Assembly&&) noexcept;
    std::shared_ptr<qv::AppState> state;
    std::unique_ptr<dispatch::Dispatcher> dispatcher;
};

// Registers AppState, the pairing commands and the workspace client with `app` (in this
// order), installs the command handler and the exit handler. `services` must outlive `app`'s
// event loop. The caller runs setup() once the event loop is ready.
Assembly assemble(shell::Shell& app, Services& services);

// Runs `create` on a new thread with an 8 MiB stack and waits for it. A thread that cannot be
// started is fatal; an exception escaping `create` prints one line and exits with 101.
void create_on_large_stack(const std::function<void()>& create);

} // namespace qv::application
