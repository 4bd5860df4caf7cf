#include "application/workspace_commands.h"

#include "dispatch/command.h"
#include "dispatch/deps.h"

namespace qv::application {

void register_workspace_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    auto no_client = [](dispatch::Call& call) -> dispatch::ArmResult {
        return dispatch::err_text(call.args.wrap("client", "state WorkspaceClient is not managed").message);
    };
    registry.add("qv_workspace_status", no_client);
    registry.add("qv_workspace_refresh_jwt", no_client);
}

} // namespace qv::application
