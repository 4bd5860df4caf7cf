#include "agent_client/client.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/http.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::agent_client {
namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT { 15 };
constexpr std::chrono::seconds READ_TIMEOUT { 30 };
constexpr long MAX_REDIRECTS = 5;

http::Request make_request(std::string method, std::string url, const std::string& jwt, std::optional<std::string> body)
{
    http::Request req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.headers.emplace_back("Authorization", "Bearer " + jwt);
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = std::move(*body);
    }
    req.timeout = std::chrono::milliseconds(0);
    req.connect_timeout = CONNECT_TIMEOUT;
    req.read_timeout = READ_TIMEOUT;
    req.follow_redirects = true;
    req.max_redirects = MAX_REDIRECTS;
    req.max_body_bytes = MAX_ANSWER_BYTES + 1;
    return req;
}

// The client's description of an answer with an error status.
std::string status_text(const http::Request& req, const http::Response& res)
{
    auto text = fmt::format("{}: status code {}", res.effective_url.empty() ? req.url : res.effective_url, res.status);
    if (!res.effective_url.empty() && res.effective_url != req.url)
        text += fmt::format(" (redirected from {})", req.url);
    return text;
}

// The body as text: empty when it was cut at the limit or is not UTF-8.
std::string body_text(const http::Response& res)
{
    if (res.truncated || res.body.size() > MAX_ANSWER_BYTES || !utf8::is_valid(res.body))
        return {};
    return res.body;
}

// Sends the request; a transport failure or (unless `any_status`) a status of 400 or more
// fails with "<what> failed: <description>".
Result<http::Response> exchange(const http::Request& req, std::string_view what, bool any_status = false)
{
    auto res = http::request(req);
    if (!res)
        return failf("{} failed: {}: {}", what, req.url, res.error().message);
    if (!any_status && res->status >= 400)
        return failf("{} failed: {}", what, status_text(req, *res));
    return std::move(*res);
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

std::string normalize_api_base(std::string_view url)
{
    auto rest = text::trim_white_space(url);
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    if (rest.ends_with("/v1"))
        rest.remove_suffix(3);
    return std::string(rest);
}

std::string api_url(std::string_view base_url, std::string_view path) { return normalize_api_base(base_url) + std::string(path); }

std::string path_segment(std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~';
        if (plain)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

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

Result<StorageQuota> storage_quota(const Endpoint& ep)
{
    auto req = make_request("GET", api_url(ep.base_url, "/v1/agent-storage/quota"), ep.jwt, std::nullopt);
    auto res = TRY(exchange(req, "fetch storage quota"));
    return with_context(parse_storage_quota(body_text(res)), "bad quota JSON");
}

Result<AgentTask> get_agent_task(const Endpoint& ep, int64_t task_id)
{
    auto req = make_request("GET", api_url(ep.base_url, "/v1/agent-tasks/" + path_segment(task_id)), ep.jwt, std::nullopt);
    auto res = TRY(exchange(req, "get agent task"));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<std::vector<AgentTask>> list_agent_tasks(const Endpoint& ep)
{
    auto req = make_request("GET", api_url(ep.base_url, "/v1/agent-tasks"), ep.jwt, std::nullopt);
    auto res = TRY(exchange(req, "list agent tasks"));
    return with_context(parse_agent_task_list(body_text(res)), "bad agent-task list JSON");
}

Result<AgentTask> create_agent_task(const Endpoint& ep, const AgentTaskCreateArgs& create)
{
    auto req = make_request("POST", api_url(ep.base_url, "/v1/agent-tasks"), ep.jwt, dump_compact(to_body(create)));
    auto res = TRY(exchange(req, "create agent task"));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<AgentTask> patch_agent_task(const Endpoint& ep, int64_t task_id, const AgentTaskPatch& patch)
{
    auto req = make_request("PATCH", api_url(ep.base_url, "/v1/agent-tasks/" + path_segment(task_id)), ep.jwt,
                            dump_compact(to_body(patch)));
    auto res = TRY(exchange(req, "patch agent task"));
    return with_context(parse_agent_task(body_text(res)), "bad agent-task JSON");
}

Result<void> delete_agent_task(const Endpoint& ep, int64_t task_id)
{
    auto req = make_request("DELETE", api_url(ep.base_url, "/v1/agent-tasks/" + path_segment(task_id)), ep.jwt, std::nullopt);
    TRY(exchange(req, "delete agent task"));
    return {};
}

Result<std::vector<AgentRun>> list_agent_runs(const Endpoint& ep, std::optional<int64_t> task_id, std::optional<int64_t> limit)
{
    auto req = make_request("GET", api_url(ep.base_url, "/v1/agent-runs") + run_list_query(task_id, limit), ep.jwt, std::nullopt);
    auto res = TRY(exchange(req, "list agent runs"));
    return with_context(parse_agent_run_list(body_text(res)), "bad agent-run list JSON");
}

Result<void> acknowledge_run(const Endpoint& ep, int64_t run_id)
{
    auto req = make_request("POST", api_url(ep.base_url, "/v1/agent-runs/" + path_segment(run_id) + "/acknowledge"), ep.jwt,
                            std::string("{}"));
    TRY(exchange(req, "acknowledge run"));
    return {};
}

Result<ClaimOutcome> claim_run(const Endpoint& ep, int64_t task_id, std::optional<int64_t> event_id,
                               const std::string& scheduled_for, const std::string& claimed_by)
{
    OrderedJson body = ClaimRequest { claimed_by, event_id, scheduled_for, task_id };
    auto req = make_request("POST", api_url(ep.base_url, "/v1/agent-runs/claim"), ep.jwt, dump_compact(body));
    auto res = TRY(exchange(req, "claim run", true));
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

Result<void> complete_run(const Endpoint& ep, int64_t run_id, const RunComplete& body)
{
    auto req = make_request("POST", api_url(ep.base_url, "/v1/agent-runs/" + path_segment(run_id) + "/complete"), ep.jwt,
                            dump_compact(to_body(body)));
    req.follow_redirects = false;
    TRY(exchange(req, "complete run"));
    return {};
}

Result<Json> fetch_workspace_note(const Endpoint& ep, std::string_view note_id)
{
    Json out = Json::object();
    for (const char* key : { "result", "status", "request" }) {
        auto url = api_url(ep.base_url, "/v1/users/me/workspace/notes/" + path_segment(note_id) + "/" + key);
        http::Request req = http::get(url);
        http::add_bearer(req, ep.jwt);
        req.max_body_bytes = MAX_ANSWER_BYTES + 1;
        auto res = http::request(req);
        if (!res)
            return failf("workspace fetch failed: {}: {}", url, res.error().message);
        if (res->status == 404)
            continue;
        if (res->status < 200 || res->status > 299)
            return failf("workspace fetch failed (HTTP {})", res->status);
        auto doc = parse_json(body_text(*res));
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
