#include "gateway_lifecycle/first_run_report.h"

#include <system_error>

#include "app_state/app_state.h"
#include "cloud/connection.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "gateway_config/gateway_config.h"
#include "gateway_lifecycle/launcher_slot.h"
#include "gateway_lifecycle/probe.h"
#include "gateway_lifecycle/settings.h"

namespace qv::gateway_lifecycle {
namespace {

// models.providers.vora of chat.json, when the file reads and parses.
std::optional<Json> vora_block()
{
    auto raw = fs::read_file(cloud::didideza_json_path());
    if (!raw)
        return std::nullopt;
    auto doc = parse_json(*raw);
    if (!doc)
        return std::nullopt;
    const Json* at = &*doc;
    for (const char* key : { "models", "providers", "vora" }) {
        if (!at->is_object() || !at->contains(key))
            return std::optional<Json>(Json());
        at = &(*at)[key];
    }
    return std::optional<Json>(std::in_place, *at);
}

bool has_literal_key(const std::optional<Json>& vora)
{
    if (!vora || !vora->is_object())
        return false;
    auto key = vora->find("apiKey");
    return key != vora->end() && key->is_string() && !text::is_blank(key->get_ref<const std::string&>());
}

} // namespace

FirstRunReport first_run_report(AppState& state, LauncherSlot& launcher)
{
    FirstRunReport r;
    r.launcher_spawned = launcher.holds();
    r.gateway_ready = tcp_port_open_now(settings().port);

    auto vora = vora_block();
    r.vora_provider_configured = has_literal_key(vora);
    if (vora && vora->is_object()) {
        if (auto url = vora->find("baseUrl"); url != vora->end() && url->is_string())
            r.vora_provider_endpoint = url->get<std::string>();
    }

    auto token = env::get("VORA_API_KEY");
    if (token && utf8::is_valid(*token) && !text::is_blank(*token)) {
        r.needs_vora_login = state.vora_key_invalid.load();
    } else {
        std::error_code ec;
        bool is_file = std::filesystem::is_regular_file(cloud::didideza_json_path(), ec);
        r.needs_vora_login = is_file && has_literal_key(vora_block()) ? state.vora_key_invalid.load() : true;
    }
    return r;
}

} // namespace qv::gateway_lifecycle
