#include "agent_client/launch.h"

#include "core/json.h"
#include "core/process.h"

namespace qv::agent_client {

std::string meta_json_text(const RunRequest& request)
{
    OrderedJson j = request;
    return dump_pretty(j);
}

Result<RunRequest> parse_meta_json(std::string_view text)
{
    auto doc = TRY(parse_json(text));
    if (!doc.is_object())
        return fail("meta.json is not an object");
    return json_get<RunRequest>(doc);
}

std::map<std::string, std::string> worker_environment(const RunRequest& request)
{
    std::map<std::string, std::string> extra {
        { "VORA_JWT", request.jwt },
        { "VORA_BASE_URL", request.base_url },
        { "QV_AGENT_RUN_ID", std::to_string(request.run_id) },
    };
    if (request.model_id)
        extra["QV_AGENT_MODEL"] = *request.model_id;
    if (request.device_id)
        extra["QV_AGENT_DEVICE"] = *request.device_id;
    return extra;
}

Result<std::filesystem::path> resolve_worker_path() { return resolve_worker_path_from(proc::current_exe()); }

Result<LaunchedRun> launch(const RunRequest& request)
{
    auto worker = TRY(resolve_worker_path());
    auto pid = TRY(spawn_worker_detached(request, worker));
    return LaunchedRun { run_dir(request.run_id).string(), request.run_id, pid };
}

} // namespace qv::agent_client
