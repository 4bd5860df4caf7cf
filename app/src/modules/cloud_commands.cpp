#include "modules/cloud_commands.h"

#include <map>

#include <fmt/format.h>

#include "account/base_url.h"
#include "account/tier.h"
#include "core/text.h"
#include "core/url.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "modules/catalog.h"
#include "modules/modules.h"
#include "modules/registry.h"

namespace qv::modules {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

constexpr const char* AUTH_DEGRADED_CATALOG = "Showing bundled catalog — sign in to see your account's modules.";
constexpr const char* AUTH_DEGRADED_REGISTRY = "Showing locally installed modules — sign in to sync with your account.";

std::string base() { return account::normalize_api_base(account::resolve_vora_base_url()); }

http::Request make(std::string method, std::string url, std::chrono::milliseconds timeout, const std::optional<std::string>& token)
{
    http::Request req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.timeout = timeout;
    req.follow_redirects = true;
    if (token)
        http::add_bearer(req, *token);
    if (req.method == "POST")
        req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Accept", "application/json");
    return req;
}

Result<OrderedJson> parse_body(const http::Response& resp, std::string_view path)
{
    auto doc = parse_ordered_json(resp.body);
    if (!doc)
        return failf("parse {}: {}", path, doc.error().message);
    return std::move(*doc);
}

// The client's own words for an error status.
std::string client_status_text(const http::Request& req, const http::Response& resp)
{
    return fmt::format("HTTP status error ({} {}) for url ({}): status code {}", resp.status, resp.reason, req.url, resp.status);
}

Json local_entries(const registry::Registry* reg)
{
    Json modules = Json::array();
    if (!reg)
        return modules;
    for (const auto& info : reg->list()) {
        Json e;
        e["id"] = info.id;
        e["installed"] = true;
        e["module_id"] = info.id;
        e["name"] = info.name;
        e["source"] = "local_registry";
        e["version"] = info.version;
        modules.push_back(std::move(e));
    }
    return modules;
}

OrderedJson ordered(const Json& j) { return OrderedJson::parse(j.dump()); }

std::string post_body(const std::string& module_id) { return dump_compact(Json { { "module_id", module_id } }); }

} // namespace

std::string map_http_status(const http::Response& response)
{
    std::string body(text::cut_utf8(response.body, 512));
    if (body.size() < response.body.size())
        body += "…";
    return fmt::format("HTTP {}: {}", response.status, to_valid_utf8(body));
}

Result<OrderedJson> list_marketplace_modules(const registry::Registry* reg, const std::optional<std::string>& category,
                                             const std::optional<std::string>& sort, const CloudTimeouts& t)
{
    auto token = TRY(account::current_vora_jwt());
    std::vector<std::string> query;
    if (category && !category->empty())
        query.push_back("category=" + url::percent_encode(*category));
    if (sort && !sort->empty()) {
        if (*sort != "recent" && *sort != "alphabetical" && *sort != "top_rated")
            return failf("invalid sort: {}", *sort);
        query.push_back("sort=" + *sort);
    }
    auto url = base() + "/v1/marketplace/modules";
    for (size_t i = 0; i < query.size(); ++i)
        url += (i == 0 ? "?" : "&") + query[i];
    auto resp = http::request(make("GET", url, t.list, token));
    if (!resp)
        return failf("/v1/marketplace/modules: {}", resp.error().message);
    if (resp->status == 401 || resp->status == 403) {
        auto answer = catalog::bundled_catalog_response(reg, category, sort);
        answer["auth_degraded"] = true;
        answer["message"] = AUTH_DEGRADED_CATALOG;
        return ordered(answer);
    }
    if (resp->status == 404)
        return ordered(catalog::bundled_catalog_response(reg, category, sort));
    if (resp->status >= 400)
        return failf("/v1/marketplace/modules: {}", map_http_status(*resp));
    return parse_body(*resp, "/v1/marketplace/modules");
}

Result<OrderedJson> list_categories(const CloudTimeouts& t)
{
    auto req = make("GET", base() + "/v1/categories", t.list, std::nullopt);
    auto resp = http::request(req);
    if (!resp)
        return failf("/v1/categories: {}", resp.error().message);
    if (resp->status == 404) {
        std::map<std::string, uint64_t> counts;
        for (const auto& e : catalog::load_bundled_modules_catalog()) {
            std::string name = "Other";
            if (e.is_object())
                if (auto it = e.find("category"); it != e.end() && it->is_string())
                    name = it->get<std::string>();
            ++counts[name];
        }
        Json categories = Json::array();
        for (const auto& [name, count] : counts)
            categories.push_back(Json { { "count", count }, { "id", name }, { "name", name }, { "slug", name } });
        return ordered(Json { { "categories", std::move(categories) }, { "source", "bundled" } });
    }
    if (resp->status >= 400)
        return failf("/v1/categories: {}", client_status_text(req, *resp));
    return parse_body(*resp, "/v1/categories");
}

Result<OrderedJson> list_installed_modules(const registry::Registry* reg, const CloudTimeouts& t)
{
    auto token = TRY(account::current_vora_jwt());
    auto resp = http::request(make("GET", base() + "/v1/modules/installed", t.list, token));
    if (!resp)
        return failf("/v1/modules/installed: {}", resp.error().message);
    if (resp->status == 401 || resp->status == 403) {
        Json answer;
        answer["auth_degraded"] = true;
        answer["message"] = AUTH_DEGRADED_REGISTRY;
        answer["modules"] = local_entries(reg);
        answer["source"] = "local_registry";
        return ordered(answer);
    }
    if (resp->status >= 400)
        return failf("/v1/modules/installed: {}", map_http_status(*resp));
    return parse_body(*resp, "/v1/modules/installed");
}

Result<OrderedJson> install_module(const std::string& module_id, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    auto token = TRY(account::current_vora_jwt());
    auto req = make("POST", base() + "/v1/modules/install", t.install, token);
    req.body = post_body(module_id);
    auto resp = http::request(req);
    if (!resp)
        return failf("/v1/modules/install: {}", resp.error().message);
    if (resp->status == 404)
        return fail(INSTALL_OFFLINE_TEXT);
    if (resp->status >= 400)
        return failf("/v1/modules/install: {}", map_http_status(*resp));
    return parse_body(*resp, "/v1/modules/install");
}

Result<OrderedJson> uninstall_module(const std::string& module_id, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    auto token = TRY(account::current_vora_jwt());
    auto req = make("POST", base() + "/v1/modules/uninstall", t.install, token);
    req.body = post_body(module_id);
    auto resp = http::request(req);
    if (!resp)
        return failf("/v1/modules/uninstall: {}", resp.error().message);
    if (resp->status >= 400)
        return failf("/v1/modules/uninstall: {}", map_http_status(*resp));
    return parse_body(*resp, "/v1/modules/uninstall");
}

Result<OrderedJson> run_module(const std::string& module_id, const std::string& tool, const Json& inputs,
                               const std::optional<std::string>& surface, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    if (tool.empty())
        return fail("tool is required");
    auto token = TRY(account::current_vora_jwt());
    auto req = make("POST", fmt::format("{}/v1/modules/{}/run", base(), url::percent_encode(module_id)), t.run, token);
    // Keys in byte order: inputs, surface, tool.
    req.body = dump_compact(Json { { "inputs", inputs }, { "surface", surface.value_or("tauri") }, { "tool", tool } });
    auto resp = http::request(req);
    if (!resp)
        return failf("/v1/modules/{}/run: {}", module_id, resp.error().message);
    if (resp->status >= 400)
        return failf("/v1/modules/{}/run: {}", module_id, map_http_status(*resp));
    return parse_body(*resp, fmt::format("/v1/modules/{}/run", module_id));
}

void register_cloud_commands(dispatch::Registry& registry)
{
    registry.add("qv_list_marketplace_modules", [](Call& call) -> ArmResult {
        auto category = TRY(call.args.opt_text("category"));
        auto sort = TRY(call.args.opt_text("sort"));
        auto reg = current_registry(call.state);
        return dispatch::answer(list_marketplace_modules(reg.get(), category, sort));
    });
    registry.add("qv_list_categories", [](Call&) -> ArmResult { return dispatch::answer(list_categories()); });
    registry.add("qv_list_installed_modules", [](Call& call) -> ArmResult {
        auto reg = current_registry(call.state);
        return dispatch::answer(list_installed_modules(reg.get()));
    });
    registry.add("qv_install_module", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("moduleId"));
        return dispatch::answer(install_module(id));
    });
    registry.add("qv_uninstall_module", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("moduleId"));
        return dispatch::answer(uninstall_module(id));
    });
    registry.add("qv_run_module", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("moduleId"));
        auto tool = TRY(call.args.text("tool"));
        auto inputs = TRY(call.args.value("inputs"));
        auto surface = TRY(call.args.opt_text("surface"));
        return dispatch::answer(run_module(id, tool, inputs, surface));
    });
}

} // namespace qv::modules
