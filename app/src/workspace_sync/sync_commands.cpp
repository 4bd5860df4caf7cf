#include "workspace_sync/workspace_sync.h"

#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "app_state/app_state.h"
#include "workspace_sync/workspace_client.h"

namespace qv::workspace_sync {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

constexpr const char* NOT_MANAGED = "{}: workspace sync client not registered";

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("qv_workspace_status", [](Call& call) -> ArmResult {
        auto client = call.state.workspace_client.get();
        if (!client)
            return dispatch::err_text(fmt::format(fmt::runtime(NOT_MANAGED), call.command));
        return dispatch::to_reply(client->status());
    });
    registry.add("qv_workspace_refresh_jwt", [](Call& call) -> ArmResult {
        auto client = call.state.workspace_client.get();
        if (!client)
            return dispatch::err_text(fmt::format(fmt::runtime(NOT_MANAGED), call.command));
        auto key = env::get("VORA_API_KEY");
        client->set_jwt(key && utf8::is_valid(*key) ? *key : std::string());
        return OrderedJson(nullptr);
    });
}

void start_at_startup(AppState& state, const std::optional<std::filesystem::path>& app_data_dir)
{
    auto client = state.workspace_client.get();
    if (!client) {
        log::console("workspace sync client not registered — sync loop not started");
        return;
    }
    if (app_data_dir)
        client->set_cursor_dir(*app_data_dir);
    else
        log::console("cannot resolve app_data_dir — workspace cursor will not persist");
    client->start();
    log::console("workspace sync loop started");
}

} // namespace qv::workspace_sync
