#pragma once
// The snapshot of the gateway and sign-in state that the interface asks for when its page
// starts; it decides between the login page and the dashboard. Changes nothing.

#include <optional>
#include <string>

#include "core/json.h"

namespace qv {
struct AppState;
}

namespace qv::gateway_lifecycle {

struct FirstRunReport {
    bool vora_plugin_installed = false;
    bool vora_plugin_already_present = false;
    bool didideza_json_patched = false;
    bool didideza_json_already_patched = false;
    bool vora_provider_configured = false;
    std::string vora_provider_endpoint;
    bool needs_vora_login = true;
    bool launcher_spawned = false;
    bool gateway_ready = false;
    std::optional<std::string> gateway_error;
    bool voice_stack_installed = false;
    std::string voice_stack_build;
    bool voice_clarity_opt_in = false;
};
QV_RECORD(FirstRunReport, vora_plugin_installed, vora_plugin_already_present, didideza_json_patched,
          didideza_json_already_patched, vora_provider_configured, vora_provider_endpoint, needs_vora_login,
          launcher_spawned, gateway_ready, gateway_error, voice_stack_installed, voice_stack_build,
          voice_clarity_opt_in)

class LauncherSlot;

// `launcher`: the one the gateway's life keeps.
FirstRunReport first_run_report(AppState& state, LauncherSlot& launcher);

} // namespace qv::gateway_lifecycle
