#pragma once
// The account's modules in the cloud: the marketplace, its categories, the installed list,
// install, uninstall and a cloud run of a module's tool. Each makes one request and passes the
// cloud's JSON through; a few statuses answer from the registry or the bundled catalog.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.h"
#include "core/error.h"
#include "core/http.h"
#include "core/json.h"
#include "dispatch/fwd.h"

namespace qv::modules {

namespace registry {
class Registry;
}

inline constexpr const char* INSTALL_OFFLINE_TEXT
    = "Module downloads are temporarily unavailable — VORA's install endpoint is offline. This module is bundled with your QV install "
      "already; if it isn't shown as Installed, restart Quorvane.";

// "HTTP {status}: {body cut to 512 bytes + …}" for an error answer.
std::string map_http_status(const http::Response& response);

struct CloudTimeouts {
    std::chrono::milliseconds list { 10000 };
    std::chrono::milliseconds install { 15000 };
    std::chrono::milliseconds run { 60000 };
};

// The command bodies over the cloud client, the registry for the local fallbacks (may be null).
Result<OrderedJson> list_marketplace_modules(const cloud::Client& cloud, const registry::Registry* reg,
                                             const std::optional<std::string>& category, const std::optional<std::string>& sort,
                                             const CloudTimeouts& t = {});
Result<OrderedJson> list_categories(const cloud::Client& cloud, const CloudTimeouts& t = {});
Result<OrderedJson> list_installed_modules(const cloud::Client& cloud, const registry::Registry* reg, const CloudTimeouts& t = {});
Result<OrderedJson> install_module(const cloud::Client& cloud, const std::string& module_id, const CloudTimeouts& t = {});
Result<OrderedJson> uninstall_module(const cloud::Client& cloud, const std::string& module_id, const CloudTimeouts& t = {});
Result<OrderedJson> run_module(const cloud::Client& cloud, const std::string& module_id, const std::string& tool, const Json& inputs,
                               const std::optional<std::string>& surface, const CloudTimeouts& t = {});

void register_cloud_commands(dispatch::Registry& registry);

} // namespace qv::modules
