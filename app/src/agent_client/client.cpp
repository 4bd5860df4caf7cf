#include "agent_client/client.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"

namespace qv::agent_client {
namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT { 15 };
constexpr std::chrono::seconds READ_TIMEOUT { 30 };
constexpr long MAX_REDIRECTS = 5;

// The client's description of an answer with an error status.
std::string status_text(const cloud::Failure& f)
{
    const auto& res = f.answer;
    auto text = fmt::format("{}: status code {}", res.effective_url.empty() ? f.url : res.effective_url, res.status);
    if (!res.effective_url.empty() && res.effective_url != f.url)
        text += fmt::format(" (redirected from {})", f.url);
    return text;
}

// A request of the call `what`: a transport failure or a refused status fails with "<what>
// failed: <description>", a missing token with the token's own text.
cloud::Request make_request(std::string method, std::string path, std::optional<std::string> body, const char* what)
{
    cloud::Request req;
    req.wording = [what](const cloud::Failure& f) {
        if (!f.sent())
            return f.error;
        if (!f.answered())
            return Error(fmt::format("{} failed: {}: {}", what, f.url, f.text()));
        return Error(fmt::format("{} failed: {}", what, status_text(f)));
    };
    req.method = std::move(method);
    req.path = std::move(path);
    req.json = std::move(body);
    req.options = { .timeout = std::chrono::milliseconds(0), .connect_timeout = CONNECT_TIMEOUT, .read_timeout = READ_TIMEOUT,
                    .redirects = cloud::Redirects::Follow, .max_redirects = MAX_REDIRECTS, .max_body_bytes = MAX_ANSWER_BYTES + 1,
                    .accept = cloud::Accept::BelowError };
    return req;
}

// The body as text: empty when it was cut at the limit or is not UTF-8.
std::string body_text(const http::Response& res)
{
    if (res.truncated || res.body.size() > MAX_ANSWER_BYTES || !utf8::is_valid(res.body))
        return {};
    return res.body;
}

template<typename T>
Result<T> parse_one(std::string_view body)
{
    auto doc = TRY(parse_json_refusing_duplicates(body));
    return read_record<T>(doc);
}

template<typename T>
Result<std::vector<T>> parse_list(std::string_view body)
{
    auto doc = TRY(parse_json_refusing_duplicates(body));
    if (!doc.is_array())
        return failf("invalid type: {}, expected a sequence", describe_json_kind(doc));
    std::vector<T> out;
    out.reserve(doc.size());
    for (const auto& item : doc)
        out.push_back(TRY(read_record<T>(item)));
    return out;
}

template<typename T>
Result<T> with_context(Result<T> r, std::string_view context)
{
    if (!r)
        return failf("{}: {}", context, r.error().message);
    return std::move(*r);
}

} // namespace

Result<AgentTask> parse_agent_task(std::string_view body) { return parse_one<AgentTask>(body); }
Result<std::vector<AgentTask>> parse_agent_task_list(std::string_view body) { return parse_list<AgentTask>(body); }
Result<std::vector<AgentRun>> parse_agent_run_list(std::string_view body) { return parse_list<AgentRun>(body); }
Result<StorageQuota> parse_storage_quota(std::string_view body) { return parse_one<StorageQuota>(body); }

std::string path_segment(std::string_view segment) { return url::percent_encode(segment); }

std::string run_list_query(std::optional<int64_t> task_id, std::optional<int64_t> limit)
{
    std::vector<std::string> parts;
    if (task_id)
        parts.push_back(fmt::format("task_id={}", *task_id));
    if (limit)
        parts.push_back(fmt::format("limit={}", *limit));
    if (parts.empty())
        return {};
    return "?" + fmt::format("{}", fmt::join(parts, "&"));
}

Result<StorageQuota> storage_quota(const cloud::Client& cloud)
{
    auto req = make_request("GET", "/v1/agent-storage/quota", std::nullopt, "fetch storage quota");
    auto res = TRY(cloud.send(req));
    return with_context(parse_storage_quota(body_text(res)), "bad quota JSON");
}

Result<AgentTask> get_agent_task(const cloud::Client& cloud, int64_t task_id)
{
    auto req = make_request("GET", "/v1/agent-tasks/" + path_segment(task_id), std::nullopt, "get agent task");
    auto res = TRY(cloud.send(req));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<std::vector<AgentTask>> list_agent_tasks(const cloud::Client& cloud)
{
    auto req = make_request("GET", "/v1/agent-tasks", std::nullopt, "list agent tasks");
    auto res = TRY(cloud.send(req));
    return with_context(parse_agent_task_list(body_text(res)), "bad agent-task list JSON");
}

Result<AgentTask> create_agent_task(const cloud::Client& cloud, const AgentTaskCreateArgs& create)
{
    auto req = make_request("POST", "/v1/agent-tasks", dump_compact(to_body(create)), "create agent task");
    auto res = TRY(cloud.send(req));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<AgentTask> patch_agent_task(const cloud::Client& cloud, int64_t task_id, const AgentTaskPatch& patch)
{
    auto req = make_request("PATCH", "/v1/agent-tasks/" + path_segment(task_id), dump_compact(to_body(patch)), "patch agent task");
    auto res = TRY(cloud.send(req));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<void> delete_agent_task(const cloud::Client& cloud, int64_t task_id)
{
    auto req = make_request("DELETE", "/v1/agent-tasks/" + path_segment(task_id), std::nullopt, "delete agent task");
    TRY(cloud.send(req));
    return {};
}

Result<std::vector<AgentRun>> list_agent_runs(const cloud::Client& cloud, std::optional<int64_t> task_id, std::optional<int64_t> limit)
{
    auto req = make_request("GET", "/v1/agent-runs" + run_list_query(task_id, limit), std::nullopt, "list agent runs");
    auto res = TRY(cloud.send(req));
    return with_context(parse_agent_run_list(body_text(res)), "bad agent-run list JSON");
}

Result<void> acknowledge_run(const cloud::Client& cloud, int64_t run_id)
{
    auto req = make_request("POST", "/v1/agent-runs/" + path_segment(run_id) + "/acknowledge", std::string("{}"), "acknowledge run");
    TRY(cloud.send(req));
    return {};
}

Result<ClaimOutcome> claim_run(const cloud::Client& cloud, int64_t task_id, std::optional<int64_t> event_id,
                               const std::string& scheduled_for, const std::string& claimed_by)
{
    OrderedJson body = ClaimRequest { claimed_by, event_id, scheduled_for, task_id };
    auto req = make_request("POST", "/v1/agent-runs/claim", dump_compact(body), "claim run");
    req.options.accept = cloud::Accept::Any;
    auto res = TRY(cloud.send(req));
    auto text = body_text(res);
    if (res.status == 409)
        return ClaimOutcome { AlreadyClaimed {} };
    if (res.status < 200 || res.status > 299)
        return failf("claim run rejected (HTTP {}): {}", res.status, text);
    auto doc = parse_json(text);
    if (!doc)
        return failf("bad claim JSON: {}", doc.error().message);
    if (doc->is_object()) {
        auto it = doc->find("run_id");
        if (it != doc->end() && (it->is_number_integer()) && !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
            return ClaimOutcome { Claimed { it->get<int64_t>() } };
    }
    return failf("claim response missing run_id: {}", text);
}

Result<void> complete_run(const cloud::Client& cloud, int64_t run_id, const RunComplete& body)
{
    auto req = make_request("POST", "/v1/agent-runs/" + path_segment(run_id) + "/complete", dump_compact(to_body(body)), "complete run");
    req.options.redirects = cloud::Redirects::Refuse;
    TRY(cloud.send(req));
    return {};
}

Result<Json> fetch_workspace_note(const cloud::Client& cloud, std::string_view note_id)
{
    Json out = Json::object();
    for (const char* key : { "result", "status", "request" }) {
        auto req = cloud::Request::get("/v1/users/me/workspace/notes/" + path_segment(note_id) + "/" + key,
                                       { .max_body_bytes = MAX_ANSWER_BYTES + 1, .accept = cloud::Accept::Any });
        req.wording = [](const cloud::Failure& f) {
            return f.sent() ? Error(fmt::format("workspace fetch failed: {}: {}", f.url, f.text())) : f.error;
        };
        auto res = TRY(cloud.send(req));
        if (res.status == 404)
            continue;
        if (res.status < 200 || res.status > 299)
            return failf("workspace fetch failed (HTTP {})", res.status);
        auto doc = parse_json(body_text(res));
        if (!doc)
            return failf("bad workspace JSON: {}", doc.error().message);
        if (doc->is_object() && doc->contains("value"))
            out[key] = (*doc)["value"];
        else
            out[key] = std::move(*doc);
    }
    return out;
}

} // namespace qv::agent_client
