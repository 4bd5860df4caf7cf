#include "cloud.h"

#include <chrono>

#include <fmt/format.h>

#include "core/http.h"
#include "core/url.h"

namespace qv::tui::cloud {

namespace {

// The client's description of a failed exchange: its own text, or the refused status.
Result<http::Response> exchange(http::Request req)
{
    req.follow_redirects = false;
    auto res = http::request(req);
    if (!res)
        return std::unexpected(res.error());
    if (res->status >= 400)
        return fail(fmt::format("HTTP status {}{}{}", res->status, res->reason.empty() ? "" : " ", res->reason));
    return res;
}

} // namespace

Result<InstalledModulesResponse> installed_modules(const std::string& base_url, const std::string& token)
{
    auto url = fmt::format("{}/v1/modules/installed", base_url);
    auto req = http::get(url);
    http::add_bearer(req, token);
    req.timeout = std::chrono::seconds(15);
    auto res = exchange(std::move(req));
    if (!res)
        return failf("GET {} failed: {}", url, res.error().message);
    auto doc = parse_json(res->body);
    if (!doc)
        return failf("GET {} returned non-JSON: {}", url, doc.error().message);
    auto modules = read_installed_modules(*doc);
    if (!modules)
        return failf("installed modules: {}", modules.error().message);
    return modules;
}

std::string run_body(const std::string& tool, const Json& inputs)
{
    OrderedJson body = OrderedJson::object();
    body["inputs"] = OrderedJson::parse(dump_compact(inputs));
    body["surface"] = "tui";
    body["tool"] = tool;
    return dump_compact(body);
}

Result<RunResponse> run_tool(const std::string& base_url, const std::string& token, const std::string& module_id,
    const std::string& tool, const Json& inputs)
{
    auto url = fmt::format("{}/v1/modules/{}/run", base_url, qv::url::percent_encode(module_id));
    auto req = http::post_json(url, run_body(tool, inputs));
    http::add_bearer(req, token);
    req.timeout = std::chrono::seconds(60);
    auto res = exchange(std::move(req));
    if (!res)
        return failf("POST {} failed: {}", url, res.error().message);
    auto doc = parse_json(res->body);
    if (!doc)
        return failf("POST {} returned non-JSON: {}", url, doc.error().message);
    auto run = read_run_response(*doc);
    if (!run)
        return failf("run response: {}", run.error().message);
    return run;
}

} // namespace qv::tui::cloud
