#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "gateway_config/internal.h"
#include "tool_schemas/tool_schemas.h"

namespace qv::gateway_config {
using namespace detail;

namespace {

bool stale_tools_version(const Json& params)
{
    auto* version = member(params, "_stamped_tools_version");
    if (!version || !version->is_number_integer())
        return true;
    if (version->is_number_unsigned())
        return static_cast<uint32_t>(version->get<uint64_t>()) < TOOLS_VERSION;
    auto v = version->get<int64_t>();
    return v < 0 || static_cast<uint32_t>(v) < TOOLS_VERSION;
}

} // namespace

Json local_tool_definitions()
{
    Json out = Json::array();
    for (const auto& tool : tools::schemas::all_local_tools_slice())
        out.push_back(tools::schemas::local_tool_to_openai(tool));
    return out;
}

void stamp_plugin_entry(Json& doc, std::string_view id)
{
    ensure_object_root(doc);
    auto& plugins = object_member(doc, "plugins");
    auto& entry = object_member(object_member(plugins, "entries"), id);
    if (!entry.contains("enabled"))
        entry["enabled"] = true;
    if (!plugins.contains("allow"))
        plugins["allow"] = Json::array();
    auto& allow = plugins["allow"];
    if (!allow.is_array())
        return;
    for (const auto& element : allow)
        if (element.is_string() && element.get_ref<const std::string&>() == id)
            return;
    allow.push_back(id);
}

void write_tool_execution_and_tools(Json& doc)
{
    auto* models = member(doc, "models");
    auto* providers = models ? member(*models, "providers") : nullptr;
    auto* vora = providers ? member(*providers, "vora") : nullptr;
    if (!vora)
        return;
    ensure_object_root(*vora);
    Json params = object_member(*vora, "params");
    if (!params.contains("tool_execution"))
        params["tool_execution"] = "client";
    if (!params.contains("max_tokens"))
        params["max_tokens"] = 8000u;
    bool stale = stale_tools_version(params);
    auto* tools = member(params, "tools");
    bool restamp = !tools || (tools->is_array() && (tools->empty() || stale));
    if (restamp) {
        params["tools"] = local_tool_definitions();
        params["_stamped_tools_version"] = TOOLS_VERSION;
    }
    (*vora)["params"] = std::move(params);
}

} // namespace qv::gateway_config
