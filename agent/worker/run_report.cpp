/*
 * Reports a finished run to the cloud in two stages: workspace documents first, then the
 * completion call. report_to_vora prepares a client with the run's token, upload_artifacts writes
 * request, status, result and history under the task's note, and build_complete fills the closing
 * message with that note's id. The first failure ends the report, so a run is not completed after
 * a failed upload. The status comes from the same RunResult through status_of wherever it is
 * written, which keeps the documents in agreement.
 */
#include "worker/run_report.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "agent_client/times.h"
#include "core/text.h"
#include "worker/artifact_ids.h"

namespace qv::agent::worker {
namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// A workspace note request of the run report: no redirects, the connect and read limits given;
// the read limit bounds a stalled answer, the overall five minutes only one that trickles for ever.
cloud::Request note_request(std::string method, std::string_view note_id, std::string_view subkey, std::chrono::seconds connect,
                            std::chrono::seconds read, size_t max_body)
{
    cloud::Request req;
    req.method = std::move(method);
    req.path = fmt::format("/v1/users/me/workspace/notes/{}/{}", agent_client::path_segment(note_id), agent_client::path_segment(subkey));
    req.options = { .timeout = std::chrono::minutes(5), .connect_timeout = connect, .read_timeout = read, .max_body_bytes = max_body,
                    .accept = cloud::Accept::Any };
    return req;
}

// An absent number becomes a JSON null, so its key is still present in the document.
Json optional_json(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

} // namespace

std::string truncate_bytes(std::string_view text, size_t max_bytes) { return std::string(text::cut_utf8(text, max_bytes)); }

std::string build_summary(const std::optional<std::string>& content, RunStatus status)
{
    std::string text;
    // Blank content counts as none; the summary is then the word run and the status text.
    if (content && !text::trim_white_space(*content).empty())
        text = text::trim_white_space(*content);
    else
        text = fmt::format("run {}", run_status_text(status));
    // Line feeds become blanks, and any run of blanks one blank.
    std::string one_line;
    one_line.reserve(text.size());
    for (char c : text) {
        // The letter a, two line feeds, a blank and b come out as "a b". Other white space, such
        // as a tab, is left as it is.
        char out = c == '\n' ? ' ' : c;
        if (out == ' ' && !one_line.empty() && one_line.back() == ' ')
            continue;
        one_line += out;
    }
    // The limit counts characters, not bytes. The ellipsis comes on top of it, so a shortened
    // summary can have SUMMARY_MAX_CHARS + 1 of them.
    if (text::scalar_count(one_line) <= SUMMARY_MAX_CHARS)
        return one_line;
    std::string_view head = text::first_chars(one_line, SUMMARY_MAX_CHARS);
    // The start holds no white space (the text was trimmed), so this trims the end only.
    head = text::trim_white_space(head);
    return std::string(head) + std::string(ELLIPSIS);
}

RunComplete build_complete(const RunResult& result, std::optional<std::string> artifact_note_id, int64_t artifact_bytes)
{
    RunStatus status = status_of(result);
    RunComplete c;
    c.status = run_status_text(status);
    c.exit_code = result.exit_code;
    c.error = result.error;
    c.summary = build_summary(result.content, status);
    c.artifact_note_id = std::move(artifact_note_id);
    c.artifact_bytes = artifact_bytes;
    return c;
}

Result<void> put_workspace(const cloud::Client& cloud, std::string_view note_id, std::string_view subkey, const Json& value)
{
    auto req = note_request("PUT", note_id, subkey, std::chrono::seconds(30), std::chrono::seconds(30), 64 * 1024);
    req.json = dump_compact(value);
    auto res = cloud.send(req);
    if (!res)
        return failf("workspace write {} failed: {}", subkey, res.error().text());
    // A 3xx answer is a failure here too. The body goes into the message, bounded by the 64 KiB
    // limit set above.
    if (res->status < 200 || res->status > 299)
        return failf("workspace write {} failed (HTTP {}): {}", subkey, res->status, res->body);
    return {};
}

Json request_note(const std::string& entry_id, int64_t task_id, int64_t run_id)
{
    return Json { { "entry_id", entry_id }, { "prompt_chars", 0 }, { "run_id", run_id }, { "task_id", task_id } };
}

Json status_note(const RunResult& result, int64_t run_id)
{
    return Json { { "exit_code", optional_json(result.exit_code) },
                  { "finished", result.finished },
                  { "run_id", run_id },
                  { "status", run_status_text(status_of(result)) } };
}

Json result_note(const RunResult& result, const std::string& entry_id, int64_t run_id)
{
    // Missing content leaves its key out, while a missing error, exit code or usage is written as
    // null. Content is cut to RESULT_CONTENT_MAX_BYTES.
    Json j = Json::object();
    if (result.content)
        j["content"] = truncate_bytes(*result.content, RESULT_CONTENT_MAX_BYTES);
    j["duration_ms"] = result.duration_ms;
    j["entry_id"] = entry_id;
    j["error"] = result.error ? Json(*result.error) : Json(nullptr);
    j["exit_code"] = optional_json(result.exit_code);
    j["run_id"] = run_id;
    j["status"] = run_status_text(status_of(result));
    j["usage"] = result.usage ? *result.usage : Json(nullptr);
    return j;
}

Json history_entry(const RunResult& result, const std::string& entry_id, int64_t run_id, std::string finished_at)
{
    RunStatus status = status_of(result);
    return Json { { "entry_id", entry_id },
                  { "exit_code", optional_json(result.exit_code) },
                  { "finished_at", std::move(finished_at) },
                  { "run_id", run_id },
                  { "status", run_status_text(status) },
                  { "summary", build_summary(result.content, status) } };
}

// An absent, unparsable or differently shaped body gives a fresh list instead of an error, so a
// damaged history does not block the report. A value that is not an array is kept as the first
// entry.
Json next_history(std::optional<std::string_view> stored_body, Json entry)
{
    Json list = Json::array();
    if (stored_body) {
        auto parsed = parse_json(*stored_body);
        Json doc = parsed ? std::move(*parsed) : Json(nullptr);
        // The answer to a read is expected to hold the document under "value", although
        // put_workspace sends it bare.
        if (doc.is_object()) {
            if (auto it = doc.find("value"); it != doc.end()) {
                if (it->is_array())
                    list = std::move(*it);
                else
                    list.push_back(std::move(*it));
            }
        }
    }
    list.push_back(std::move(entry));
    // New entries go to the end, so the oldest are dropped from the front: with a limit of 100 and
    // 100 stored, the list reaches 101 and loses its first.
    if (list.size() > HISTORY_MAX_ENTRIES)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - HISTORY_MAX_ENTRIES));
    return list;
}

Result<std::string> upload_artifacts(const cloud::Client& cloud, const std::optional<std::string>& task_local_id, int64_t task_id,
                                     int64_t run_id, const RunResult& result)
{
    std::string note = artifact_note_id(task_local_id, task_id);
    std::string entry = artifact_entry_id(task_local_id, task_id, run_id);
    TRY(put_workspace(cloud, note, "request", request_note(entry, task_id, run_id)));
    TRY(put_workspace(cloud, note, "status", status_note(result, run_id)));
    TRY(put_workspace(cloud, note, "result", result_note(result, entry, run_id)));

    // A history is at most 100 short entries; an answer far past that is not one.
    auto res = cloud.send(note_request("GET", note, "history", std::chrono::seconds(30), std::chrono::seconds(20), 16 * 1024 * 1024));
    if (!res)
        return failf("reading workspace history failed: {}", res.error().text());
    // Views res->body, so res must live until next_history has parsed it. It stays unset for a
    // 404, which is taken as no history yet rather than a failure.
    std::optional<std::string_view> stored;
    if (res->status == 404)
        stored.reset();
    else if (res->status >= 400)
        return failf("reading workspace history failed: HTTP {} {}", res->status, res->reason);
    else
        stored = res->truncated ? std::string_view() : std::string_view(res->body);
    Json history = next_history(stored, history_entry(result, entry, run_id, agent_client::chrono_like_now(cloud.clock())));
    TRY(put_workspace(cloud, note, "history", history));
    return note;
}

Result<void> report_to_vora(const cloud::Client& cloud, const RunRequest& request, const RunResult& result)
{
    std::string token(text::trim_white_space(request.jwt));
    // Checked before any request is sent.
    if (token.empty())
        return fail("no JWT available for the run");
    // The run's own token, and one base URL for the upload and the completion.
    auto run = cloud.pinned().with_token(cloud::fixed_token(token));
    // Comes before the completion, which carries the note id.
    std::string note = TRY(upload_artifacts(run, request.task_local_id, request.task_id, request.run_id, result));
    // The size of the whole content, even where the uploaded copy was cut.
    int64_t bytes = result.content ? static_cast<int64_t>(result.content->size()) : 0;
    return agent_client::complete_run(run, request.run_id, build_complete(result, note, bytes));
}

} // namespace qv::agent::worker
