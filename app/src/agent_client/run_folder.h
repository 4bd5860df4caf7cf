#pragma once
// The agent runs' folders: each run has its own, holding its request (meta.json), its result
// (result.json) and its end mark (done).

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qv::agent_client {

// "runs" in the application's data folder "tasks", beside the task list, where the runs have
// always been.
std::filesystem::path runs_dir();
// <runs dir>/<run id>; nothing is created.
std::filesystem::path run_dir(int64_t run_id);
// Whether <run dir>/done exists as a regular file (links followed).
bool run_finished(int64_t run_id);
// Removes what killed writers of the run folders' meta.json, result.json and done left
// behind, each under its file's lock. Returns how many went.
size_t remove_stale_run_temporaries();

} // namespace qv::agent_client
