#pragma once
// The run launch: a claimed run gets its own folder (agent_client/run_folder.h) with meta.json,
// and the worker program qv-agent-worker starts detached on it (own session, no standard
// streams).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_client/run_folder.h"
#include "core/error.h"
#include "core/json.h"

namespace qv::agent_client {

inline constexpr std::string_view WORKER_PROGRAM = "qv-agent-worker";
inline constexpr std::string_view RUNNER_PROGRAM = "qv-agent-runner";

// The run request: meta.json holds these nine keys in this order (absent optionals as null).
struct RunRequest {
    int64_t run_id = 0;
    int64_t task_id = 0;
    std::optional<std::string> task_local_id;
    std::string prompt;
    std::optional<std::string> model_id;
    std::string base_url;
    std::string jwt;
    std::string scheduled_for;
    std::optional<std::string> device_id;
};
QV_RECORD(RunRequest, run_id, task_id, task_local_id, prompt, model_id, base_url, jwt, scheduled_for, device_id)

struct LaunchedRun {
    std::string run_dir;
    int64_t run_id = 0;
    uint32_t worker_pid = 0;
};
QV_RECORD(LaunchedRun, run_dir, run_id, worker_pid)

// meta.json's text: pretty, two-space indent, no newline at the end.
std::string meta_json_text(const RunRequest& request);
// Reads meta.json's text back (unknown keys ignored; null optionals absent).
Result<RunRequest> parse_meta_json(std::string_view text);

// The first PATH entry holding `name` as a regular file; empty and relative entries skipped.
std::optional<std::filesystem::path> which(std::string_view name);

// Where a companion program is: the resources-directory variable's folder (R/name, R/bin/name),
// then beside the running program (D/name, D/bin/name, D/resources/name), then A/resources/name
// for D and every ancestor A. A candidate in a folder writable by others, or owned by someone
// other than the user or root, is skipped.
struct ProgramSearch {
    std::optional<std::filesystem::path> found;
    // Every listed candidate in order (for the not-found text).
    std::vector<std::filesystem::path> candidates;
};
ProgramSearch search_companion(std::string_view name, const std::optional<std::filesystem::path>& exe);

// QV_AGENT_WORKER alone when set, else search_companion, else which(). The error names every
// candidate of the search. Windows: the lookup of agent_client/worker_path_win32.h.
Result<std::filesystem::path> resolve_worker_path();
// The same with an explicit program path (tests).
Result<std::filesystem::path> resolve_worker_path_from(const std::optional<std::filesystem::path>& exe);

// Creates the run directory (0700), writes meta.json (0600, through a temporary file renamed
// into place) and starts the worker with "--run-dir <dir>" in its own session. The worker's
// exit is collected in the background so it leaves no zombie.
// Windows (launch_win32.cpp): the folder and meta.json without modes, the worker started with
// DETACHED_PROCESS | CREATE_NO_WINDOW and its standard handles on the null device.
Result<uint32_t> spawn_worker_detached(const RunRequest& request, const std::filesystem::path& worker);
// The variables the worker gets on top of the runner's own environment.
std::map<std::string, std::string> worker_environment(const RunRequest& request);
Result<LaunchedRun> launch(const RunRequest& request);

} // namespace qv::agent_client
