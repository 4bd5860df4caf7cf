#include "application/workspace_commands.h"

#include "core/utf8.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "exec/path_policy.h"

namespace qv::application {

void register_workspace_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    // The same roots the local file tools are held to, so the browser offers nothing they refuse.
    registry.add("qv_ui_list_allowed_roots", [](dispatch::Call&) -> dispatch::ArmResult {
        OrderedJson roots = OrderedJson::array();
        for (const auto& root : ::tools::exec::allowed_roots())
            roots.push_back(utf8::lossy(root));
        return roots;
    });

    // No sync loop runs yet: the status is that of a client never started, and a new token has
    // nowhere to go.
    registry.add("qv_workspace_status", [](dispatch::Call&) -> dispatch::ArmResult {
        return OrderedJson { { "running", false }, { "last_event_id", 0 }, { "tasks_processed", 0 } };
    });
    registry.add("qv_workspace_refresh_jwt",
                 [](dispatch::Call&) -> dispatch::ArmResult { return OrderedJson(nullptr); });
}

} // namespace qv::application
