#pragma once
// The report of a finished run to the cloud: the artifacts as workspace notes, then the
// completion record. Once, blocking, no retry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent_client/client.h"
#include "core/error.h"
#include "core/json.h"
#include "worker/run_request.h"
#include "worker/run_result.h"

namespace qv::agent::worker {

inline constexpr size_t SUMMARY_MAX_CHARS = 240;
inline constexpr size_t RESULT_CONTENT_MAX_BYTES = 524288;
inline constexpr size_t HISTORY_MAX_ENTRIES = 100;

// The longest beginning of at most max_bytes bytes that ends on a character boundary.
std::string truncate_bytes(std::string_view text, size_t max_bytes);
// The trimmed content (or "run {status}") on one line, blanks collapsed, at most 240
// characters before an ellipsis.
std::string build_summary(const std::optional<std::string>& content, RunStatus status);

using RunComplete = agent_client::RunComplete;
RunComplete build_complete(const RunResult& result, std::optional<std::string> artifact_note_id, int64_t artifact_bytes);

// Writes request, status and result, appends to history (last 100 kept); the note id.
Result<std::string> upload_artifacts(const cloud::Client& cloud, const std::optional<std::string>& task_local_id, int64_t task_id,
                                     int64_t run_id, const RunResult& result);
Result<void> put_workspace(const cloud::Client& cloud, std::string_view note_id, std::string_view subkey, const Json& value);

// The subkey values as uploaded (for the checks of the upload's shape).
Json request_note(const std::string& entry_id, int64_t task_id, int64_t run_id);
Json status_note(const RunResult& result, int64_t run_id);
Json result_note(const RunResult& result, const std::string& entry_id, int64_t run_id);
Json history_entry(const RunResult& result, const std::string& entry_id, int64_t run_id, std::string finished_at);
// Stored history (the read's body) plus the new entry, the oldest dropped past 100.
Json next_history(std::optional<std::string_view> stored_body, Json entry);

// Trims the request's token; fails without sending anything when it is blank. The cloud base
// comes from `cloud` (resolve_vora_base_url in the worker), not from the request.
Result<void> report_to_vora(const cloud::Client& cloud, const RunRequest& request, const RunResult& result);

} // namespace qv::agent::worker
