#include "commands/commands.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace qv::commands {
namespace {

using enum CommandMode;
constexpr bool GATEWAY = true;
constexpr bool APP_ONLY = false;

// The order is the manifest's: its default set lists the commands in this order.
constexpr auto TABLE = std::to_array<CommandEntry>({
    {"first_run_report", Sync, APP_ONLY},
    {"vora_login", Sync, APP_ONLY},
    {"vora_logout", Sync, APP_ONLY},
    {"silent_relogin", Sync, APP_ONLY},
    {"start_gateway_after_login", Sync, APP_ONLY},
    {"didideza_open_window", Async, APP_ONLY},
    {"open_register_url", Sync, APP_ONLY},
    {"qv_get_tier", Sync, APP_ONLY},
    {"qv_list_tools", Sync, GATEWAY},
    {"qv_refresh_tier", Sync, APP_ONLY},
    {"qv_apply_tier_change", Sync, APP_ONLY},
    {"qv_get_quota", Sync, APP_ONLY},
    {"qv_list_categories", Sync, APP_ONLY},
    {"qv_list_marketplace_modules", Sync, APP_ONLY},
    {"qv_list_installed_modules", Sync, GATEWAY},
    {"qv_install_module", Sync, APP_ONLY},
    {"qv_uninstall_module", Sync, APP_ONLY},
    {"qv_run_module", Sync, GATEWAY},
    {"qv_get_user_info", Sync, APP_ONLY},
    {"qv_list_memory_files", Sync, APP_ONLY},
    {"qv_read_memory_file", Sync, APP_ONLY},
    {"qv_write_memory_file", Sync, APP_ONLY},
    {"qv_open_data_folder", Sync, APP_ONLY},
    {"qv_open_overlay", Sync, GATEWAY},
    {"qv_close_overlay", Sync, GATEWAY},
    {"qv_terminal_start", Sync, APP_ONLY},
    {"qv_terminal_poll", Sync, APP_ONLY},
    {"qv_terminal_write", Sync, APP_ONLY},
    {"qv_terminal_kill", Sync, APP_ONLY},
    {"qv_terminal_list", Sync, APP_ONLY},
    {"qv_ui_list_allowed_roots", Sync, APP_ONLY},
    {"qv_ui_list_dir", Sync, APP_ONLY},
    {"qv_ui_read_file", Sync, APP_ONLY},
    {"qv_ui_read_image", Sync, APP_ONLY},
    {"qv_ui_open_externally", Sync, APP_ONLY},
    {"qv_stage_attachment", Sync, APP_ONLY},
    {"qv_list_attachments", Sync, APP_ONLY},
    {"qv_remove_attachment", Sync, APP_ONLY},
    {"qv_clear_attachments", Sync, APP_ONLY},
    {"qv_send_attachments_to_chat", Async, APP_ONLY},
    {"qv_secret_set", Sync, APP_ONLY},
    {"qv_secret_delete", Sync, APP_ONLY},
    {"qv_secret_list", Sync, APP_ONLY},
    {"qv_secret_expand", Sync, APP_ONLY},
    {"qv_secret_debug_dump", Sync, APP_ONLY},
    {"qv_secret_set_friendly", Sync, APP_ONLY},
    {"qv_secret_list_ephemerals", Sync, APP_ONLY},
    {"qv_secret_clear_session_ephemerals", Sync, APP_ONLY},
    {"qv_secret_clear_all_ephemerals", Sync, APP_ONLY},
    {"qv_module_list", Sync, GATEWAY},
    {"qv_module_install_local", Sync, GATEWAY},
    {"qv_module_uninstall", Sync, GATEWAY},
    {"qv_module_call", Sync, GATEWAY},
    {"voice_diagnostics", Sync, APP_ONLY},
    {"voice_open_sound_settings", Sync, APP_ONLY},
    {"voice_open_windows_update", Sync, APP_ONLY},
    {"qv_voice_native_capture", Sync, GATEWAY},
    {"qv_tasks_page", Async, APP_ONLY},
    {"qv_task_add", Async, APP_ONLY},
    {"qv_task_update", Async, APP_ONLY},
    {"qv_task_done", Async, APP_ONLY},
    {"qv_task_delete", Async, APP_ONLY},
    {"qv_task_sync", Async, APP_ONLY},
    {"qv_task_login", Async, APP_ONLY},
    {"qv_agent_task_list", Async, APP_ONLY},
    {"qv_agent_task_create", Async, APP_ONLY},
    {"qv_agent_task_update", Async, APP_ONLY},
    {"qv_agent_task_delete", Async, APP_ONLY},
    {"qv_agent_run_now", Async, APP_ONLY},
    {"qv_agent_run_list", Async, APP_ONLY},
    {"qv_agent_run_acknowledge", Async, APP_ONLY},
    {"qv_agent_storage_quota", Async, APP_ONLY},
    {"qv_agent_pending_artifacts", Async, APP_ONLY},
    {"qv_agent_artifact_detail", Async, APP_ONLY},
    {"qv_agent_scheduler_status", Async, APP_ONLY},
    {"qv_agent_background_runner_status", Async, APP_ONLY},
    {"qv_refresh_gateway", Sync, APP_ONLY},
    {"qv_workspace_status", Sync, APP_ONLY},
    {"qv_workspace_refresh_jwt", Sync, APP_ONLY},
    {"prose_run", Sync, APP_ONLY},
    {"prose_compile", Sync, APP_ONLY},
    {"prose_poll", Sync, APP_ONLY},
    {"prose_kill", Sync, APP_ONLY},
    {"prose_examples", Sync, APP_ONLY},
    {"qv_set_provider_key", Sync, APP_ONLY},
    {"qv_list_provider_keys", Sync, APP_ONLY},
    {"qv_clear_provider_key", Sync, APP_ONLY},
    {"qv_get_pairing_status", Sync, APP_ONLY},
    {"qv_initiate_pair", Sync, APP_ONLY},
    {"qv_paired_devices", Sync, APP_ONLY},
    {"qv_register_desktop", Sync, APP_ONLY},
    {"qv_register_desktop_self", Sync, APP_ONLY},
    {"qv_restore_pairing_identity", Sync, APP_ONLY},
    {"qv_revoke_device", Sync, APP_ONLY},
    {"qv_set_drop_folder", Sync, APP_ONLY},
    {"qv_unregister_desktop", Sync, APP_ONLY},
    {"qv_set_tier_defaults", Sync, APP_ONLY},
    {"qv_module_install_url", Sync, GATEWAY},
    {"didideza_back_to_dashboard", Sync, GATEWAY},
    {"qv_calendar_list_calendars", Sync, APP_ONLY},
    {"qv_calendar_list_categories", Sync, APP_ONLY},
    {"qv_calendar_list_events", Sync, APP_ONLY},
    {"qv_calendar_create_event", Sync, APP_ONLY},
    {"qv_calendar_update_event", Sync, APP_ONLY},
    {"qv_calendar_delete_event", Sync, APP_ONLY},
    {"qv_calendar_find_free_slot", Sync, APP_ONLY},
});

constexpr std::array<std::string_view, TABLE.size()> NAMES = [] {
    std::array<std::string_view, TABLE.size()> out {};
    std::ranges::transform(TABLE, out.begin(), &CommandEntry::name);
    return out;
}();

constexpr std::size_t GATEWAY_COUNT = std::ranges::count(TABLE, true, &CommandEntry::gateway_allowed);

constexpr std::array<std::string_view, GATEWAY_COUNT> GATEWAY_NAMES = [] {
    std::array<std::string_view, GATEWAY_COUNT> out {};
    auto next = out.begin();
    for (const auto& entry : TABLE)
        if (entry.gateway_allowed)
            *next++ = entry.name;
    return out;
}();

} // namespace

std::span<const CommandEntry> table() { return TABLE; }
std::span<const std::string_view> names() { return NAMES; }
std::span<const std::string_view> gateway_names() { return GATEWAY_NAMES; }

std::vector<std::string> name_list()
{
    return {NAMES.begin(), NAMES.end()};
}

const CommandEntry* find(std::string_view name)
{
    // Lengths first: most entries differ in length, so the bytes are rarely read.
    for (const auto& entry : TABLE) {
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    return nullptr;
}

std::string not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

std::string not_built_text(std::string_view name)
{
    return fmt::format("{}: not built yet", name);
}

} // namespace qv::commands
