#pragma once
// The note sync: its commands (status and token refresh), its start at program start-up and
// its stop at exit.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cloud/client.h"
#include "dispatch/feature.h"

namespace qv::workspace_sync {

class WorkspaceClient;

// The start-up step: hands the client its cursor folder (or says it cannot persist), starts
// the loop and says so.
void start_at_startup(WorkspaceClient& client, const std::optional<std::filesystem::path>& app_data_dir);

class WorkspaceSyncFeature final : public dispatch::Feature {
public:
    // The client is made at once, with the note sync's own base URL (cloud::note_sync_base_url,
    // read now), the account's token, asked before each request, and `clock`, which outlives
    // it; start-up gives it its cursor folder and starts it.
    explicit WorkspaceSyncFeature(Clock& clock);
    ~WorkspaceSyncFeature() override;
    std::string_view name() const override { return "note sync"; }
    // The cursor file's.
    void remove_stale_temporaries(const dispatch::Deps& deps) override;
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;
    bool stop(std::chrono::milliseconds deadline) override;

    WorkspaceClient& client() { return *m_client; }

private:
    std::shared_ptr<WorkspaceClient> m_client;
};

} // namespace qv::workspace_sync
