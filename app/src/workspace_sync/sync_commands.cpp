#include "workspace_sync/workspace_sync.h"

#include "core/file_lock.h"
#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "workspace_sync/commands.h"
#include "shell/shell.h"
#include "workspace_sync/workspace_client.h"
#include "workspace_sync/workspace_cursor.h"

namespace qv::workspace_sync {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

} // namespace

WorkspaceSyncFeature::WorkspaceSyncFeature(Clock& clock)
    : m_client(WorkspaceClient::with_cursor_dir(cloud::Client(cloud::Context { .base_url = cloud::note_sync_base_url, .clock = clock }),
                                                std::nullopt))
{
}

WorkspaceSyncFeature::~WorkspaceSyncFeature() = default;

void WorkspaceSyncFeature::remove_stale_temporaries(const dispatch::Deps& deps)
{
    if (auto dir = deps.shell.app_data_dir())
        (void)fs::remove_stale_temporaries_of(workspace_cursor::cursor_path(*dir));
}

void WorkspaceSyncFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    auto client = m_client;
    registry.add(WORKSPACE_STATUS, [client](Call&) -> ArmResult { return dispatch::to_reply(client->status()); });
    // The loop reads the token for each poll; a refresh only ends its wait.
    registry.add(WORKSPACE_REFRESH_JWT, [client](Call&) -> ArmResult {
        client->token_changed();
        return OrderedJson(nullptr);
    });
}

void start_at_startup(WorkspaceClient& client, const std::optional<std::filesystem::path>& app_data_dir)
{
    if (app_data_dir)
        client.set_cursor_dir(*app_data_dir);
    else
        log::console("cannot resolve app_data_dir — workspace cursor will not persist");
    client.start();
    log::console("workspace sync loop started");
}

Result<void> WorkspaceSyncFeature::start(dispatch::StartContext& ctx)
{
    auto dir = ctx.shell.app_data_dir();
    start_at_startup(*m_client, dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt);
    return {};
}

bool WorkspaceSyncFeature::stop(std::chrono::milliseconds deadline) { return m_client->stop(deadline); }

} // namespace qv::workspace_sync
