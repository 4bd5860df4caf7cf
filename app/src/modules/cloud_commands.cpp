#include "modules/cloud_commands.h"

#include <map>

#include <fmt/format.h>

#include "cloud/client.h"
#include "cloud/module_run.h"
#include "core/text.h"
#include "core/url.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "modules/catalog.h"
#include "modules/commands.h"
#include "modules/modules.h"
#include "modules/registry.h"

namespace qv::modules {
namespace {

using dispatch::ArmResult;
using dispatch::Call;

constexpr const char* AUTH_DEGRADED_CATALOG = "Showing bundled catalog — sign in to see your account's modules.";
constexpr const char* AUTH_DEGRADED_REGISTRY = "Showing locally installed modules — sign in to sync with your account.";

// How a refused status reads in the failure's text.
enum class StatusWords : uint8_t {
    // As map_http_status words the answer.
    Answer,
    // In the HTTP client's own words (the categories' texts).
    Client,
};

// The modules' wording of a failure: "<route>: " and the transport's text or the status.
cloud::Wording failure_words(std::string route, StatusWords words)
{
    return [route = std::move(route), words](const cloud::Failure& f) {
        if (!f.answered())
            return Error(fmt::format("{}: {}", route, f.text()));
        if (words == StatusWords::Client)
            return Error(fmt::format("{}: HTTP status error ({} {}) for url ({}): status code {}", route, f.status(), f.answer.reason,
                                     f.url, f.status()));
        return Error(fmt::format("{}: {}", route, map_http_status(f.answer)));
    };
}

// A request whose failure names `route`.
cloud::Request make(std::string method, std::string path, std::string route, std::chrono::milliseconds timeout, bool bearer,
                    std::optional<std::string> body = std::nullopt, StatusWords words = StatusWords::Answer)
{
    cloud::Request req;
    req.wording = failure_words(std::move(route), words);
    req.method = std::move(method);
    req.path = std::move(path);
    req.bearer = bearer;
    req.json = std::move(body);
    req.headers.emplace_back("Accept", "application/json");
    req.options = { .timeout = timeout, .redirects = cloud::Redirects::Follow, .accept = cloud::Accept::BelowError };
    return req;
}

Result<OrderedJson> parse_body(const http::Response& resp, std::string_view path)
{
    auto doc = parse_ordered_json(resp.body);
    if (!doc)
        return failf("parse {}: {}", path, doc.error().message);
    return std::move(*doc);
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

Result<OrderedJson> list_marketplace_modules(const cloud::Client& cloud, const registry::Registry* reg,
                                             const std::optional<std::string>& category, const std::optional<std::string>& sort,
                                             const CloudTimeouts& t)
{
    TRY(cloud.token());
    std::vector<std::string> query;
    if (category && !category->empty())
        query.push_back("category=" + url::percent_encode(*category));
    if (sort && !sort->empty()) {
        if (*sort != "recent" && *sort != "alphabetical" && *sort != "top_rated")
            return failf("invalid sort: {}", *sort);
        query.push_back("sort=" + *sort);
    }
    std::string path = "/v1/marketplace/modules";
    for (size_t i = 0; i < query.size(); ++i)
        path += (i == 0 ? "?" : "&") + query[i];
    auto resp = cloud.send(make("GET", path, "/v1/marketplace/modules", t.list, true));
    if (!resp && resp.error().auth_rejected()) {
        auto answer = catalog::bundled_catalog_response(reg, category, sort);
        answer["auth_degraded"] = true;
        answer["message"] = AUTH_DEGRADED_CATALOG;
        return ordered(answer);
    }
    if (!resp && resp.error().status() == 404)
        return ordered(catalog::bundled_catalog_response(reg, category, sort));
    return parse_body(TRY(resp), "/v1/marketplace/modules");
}

Result<OrderedJson> list_categories(const cloud::Client& cloud, const CloudTimeouts& t)
{
    auto resp = cloud.send(make("GET", "/v1/categories", "/v1/categories", t.list, false, std::nullopt, StatusWords::Client));
    if (!resp && resp.error().status() == 404) {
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
    return parse_body(TRY(resp), "/v1/categories");
}

Result<OrderedJson> list_installed_modules(const cloud::Client& cloud, const registry::Registry* reg, const CloudTimeouts& t)
{
    TRY(cloud.token());
    auto resp = cloud.send(make("GET", "/v1/modules/installed", "/v1/modules/installed", t.list, true));
    if (!resp && resp.error().auth_rejected()) {
        Json answer;
        answer["auth_degraded"] = true;
        answer["message"] = AUTH_DEGRADED_REGISTRY;
        answer["modules"] = local_entries(reg);
        answer["source"] = "local_registry";
        return ordered(answer);
    }
    return parse_body(TRY(resp), "/v1/modules/installed");
}

Result<OrderedJson> install_module(const cloud::Client& cloud, const std::string& module_id, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    TRY(cloud.token());
    auto resp = cloud.send(make("POST", "/v1/modules/install", "/v1/modules/install", t.install, true, post_body(module_id)));
    if (!resp && resp.error().status() == 404)
        return fail(INSTALL_OFFLINE_TEXT);
    return parse_body(TRY(resp), "/v1/modules/install");
}

Result<OrderedJson> uninstall_module(const cloud::Client& cloud, const std::string& module_id, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    TRY(cloud.token());
    auto resp = TRY(cloud.send(make("POST", "/v1/modules/uninstall", "/v1/modules/uninstall", t.install, true, post_body(module_id))));
    return parse_body(resp, "/v1/modules/uninstall");
}

Result<OrderedJson> run_module(const cloud::Client& cloud, const std::string& module_id, const std::string& tool, const Json& inputs,
                               const std::optional<std::string>& surface, const CloudTimeouts& t)
{
    if (module_id.empty())
        return fail("module_id is required");
    if (tool.empty())
        return fail("tool is required");
    TRY(cloud.token());
    auto body = cloud::module_run_body({ inputs, surface.value_or("tauri"), tool });
    auto path = fmt::format("/v1/modules/{}/run", module_id);
    auto resp = TRY(cloud.send(make("POST", cloud::module_run_path(module_id), path, t.run, true, std::move(body))));
    return parse_body(resp, path);
}

void register_cloud_commands(dispatch::Registry& registry, ModulesFeature& modules)
{
    registry.add(LIST_MARKETPLACE_MODULES, [&modules](Call& call, const ListMarketplaceModulesArgs& a) -> ArmResult {
        auto reg = modules.current_registry();
        return dispatch::answer(list_marketplace_modules(call.deps.cloud, reg.get(), a.category, a.sort));
    });
    registry.add(LIST_CATEGORIES, [](Call& call) -> ArmResult { return dispatch::answer(list_categories(call.deps.cloud)); });
    registry.add(LIST_INSTALLED_MODULES, [&modules](Call& call) -> ArmResult {
        auto reg = modules.current_registry();
        return dispatch::answer(list_installed_modules(call.deps.cloud, reg.get()));
    });
    registry.add(INSTALL_MODULE, [](Call& call, const ModuleIdArgs& a) -> ArmResult {
        return dispatch::answer(install_module(call.deps.cloud, a.module_id));
    });
    registry.add(UNINSTALL_MODULE, [](Call& call, const ModuleIdArgs& a) -> ArmResult {
        return dispatch::answer(uninstall_module(call.deps.cloud, a.module_id));
    });
    registry.add(RUN_MODULE, [](Call& call, const RunModuleArgs& a) -> ArmResult {
        return dispatch::answer(run_module(call.deps.cloud, a.module_id, a.tool, a.inputs, a.surface));
    });
}

} // namespace qv::modules
