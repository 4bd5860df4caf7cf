#pragma once
// Holders under which the shell manages the pairing commands object and the workspace sync
// client. Both types belong to their subsystems; start-up registers the holders whatever those
// subsystems provide, so that command arms find them by type.

#include <memory>

namespace qv {
namespace pairing_commands {
struct PairingCommands;
}
namespace workspace_sync {
class WorkspaceClient;
}
}

namespace qv::application {

struct ManagedPairingCommands {
    std::shared_ptr<pairing_commands::PairingCommands> cmds;
};

struct ManagedWorkspaceClient {
    std::shared_ptr<workspace_sync::WorkspaceClient> client;
};

} // namespace qv::application
