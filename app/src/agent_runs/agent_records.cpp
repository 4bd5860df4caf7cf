#include "agent_runs/agent_records.h"

namespace qv::agent_runs {

PendingArtifactsResult make_pending_artifacts(std::vector<PendingArtifact> artifacts)
{
    PendingArtifactsResult result;
    for (const auto& artifact : artifacts)
        result.total_bytes += artifact.bytes;
    result.count = artifacts.size();
    result.artifacts = std::move(artifacts);
    return result;
}

ArtifactDetail make_artifact_detail(int64_t run_id, std::string note_id, const Json& note, std::string status)
{
    ArtifactDetail detail;
    detail.run_id = run_id;
    detail.note_id = std::move(note_id);
    detail.status = std::move(status);
    if (note.is_object()) {
        if (auto it = note.find("result"); it != note.end()) {
            detail.result = OrderedJson(*it);
            if (it->is_object()) {
                if (auto content = it->find("content"); content != it->end() && content->is_string())
                    detail.content = content->get<std::string>();
                if (auto usage = it->find("usage"); usage != it->end())
                    detail.usage = OrderedJson(*usage);
            }
        }
    }
    return detail;
}

BackgroundRunnerStatus make_background_runner_status(std::optional<std::string> path, std::optional<uint32_t> pid)
{
    BackgroundRunnerStatus status;
    if (!path) {
        status.hint = std::string(BACKGROUND_RUNNER_HINT);
        return status;
    }
    status.installed = true;
    status.path = std::move(path);
    status.running = pid.has_value();
    status.pid = pid;
    return status;
}

} // namespace qv::agent_runs
