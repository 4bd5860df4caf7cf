#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "context/shell_config.h"
#include "core/url.h"

namespace qv::context {

namespace {

constexpr std::array<std::string_view, 106> COMMANDS = {
    "first_run_report", "vora_login", "vora_logout", "silent_relogin", "start_gateway_after_login",
    "didideza_open_window", "open_register_url", "qv_get_tier", "qv_list_tools", "qv_refresh_tier",
    "qv_apply_tier_change", "qv_get_quota", "qv_list_categories", "qv_list_marketplace_modules",
    "qv_list_installed_modules", "qv_install_module", "qv_uninstall_module", "qv_run_module", "qv_get_user_info",
    "qv_list_memory_files", "qv_read_memory_file", "qv_write_memory_file", "qv_open_data_folder", "qv_open_overlay",
    "qv_close_overlay", "qv_terminal_start", "qv_terminal_poll", "qv_terminal_write", "qv_terminal_kill",
    "qv_terminal_list", "qv_ui_list_allowed_roots", "qv_ui_list_dir", "qv_ui_read_file", "qv_ui_read_image",
    "qv_ui_open_externally", "qv_stage_attachment", "qv_list_attachments", "qv_remove_attachment",
    "qv_clear_attachments", "qv_send_attachments_to_chat", "qv_secret_set", "qv_secret_delete", "qv_secret_list",
    "qv_secret_expand", "qv_secret_debug_dump", "qv_secret_set_friendly", "qv_secret_list_ephemerals",
    "qv_secret_clear_session_ephemerals", "qv_secret_clear_all_ephemerals", "qv_module_list",
    "qv_module_install_local", "qv_module_uninstall", "qv_module_call", "voice_diagnostics",
    "voice_open_sound_settings", "voice_open_windows_update", "qv_voice_native_capture", "qv_tasks_page",
    "qv_task_add", "qv_task_update", "qv_task_done", "qv_task_delete", "qv_task_sync", "qv_task_login",
    "qv_agent_task_list", "qv_agent_task_create", "qv_agent_task_update", "qv_agent_task_delete", "qv_agent_run_now",
    "qv_agent_run_list", "qv_agent_run_acknowledge", "qv_agent_storage_quota", "qv_agent_pending_artifacts",
    "qv_agent_artifact_detail", "qv_agent_scheduler_status", "qv_agent_background_runner_status",
    "qv_refresh_gateway", "qv_workspace_status", "qv_workspace_refresh_jwt", "prose_run", "prose_compile",
    "prose_poll", "prose_kill", "prose_examples", "qv_set_provider_key", "qv_list_provider_keys",
    "qv_clear_provider_key", "qv_get_pairing_status", "qv_initiate_pair", "qv_paired_devices", "qv_register_desktop",
    "qv_register_desktop_self", "qv_restore_pairing_identity", "qv_revoke_device", "qv_set_drop_folder",
    "qv_unregister_desktop", "qv_set_tier_defaults", "qv_module_install_url", "didideza_back_to_dashboard",
    "qv_calendar_list_calendars", "qv_calendar_list_categories", "qv_calendar_list_events",
    "qv_calendar_create_event", "qv_calendar_update_event", "qv_calendar_delete_event",
    "qv_calendar_find_free_slot",
};

constexpr std::array<std::string_view, 12> GATEWAY_COMMANDS = {
    "didideza_back_to_dashboard", "qv_close_overlay", "qv_open_overlay", "qv_list_installed_modules",
    "qv_list_tools", "qv_module_call", "qv_module_install_local", "qv_module_install_url", "qv_module_list",
    "qv_module_uninstall", "qv_run_module", "qv_voice_native_capture",
};

// Open to own pages and the gateway in the main window, and to own pages of the chat window.
constexpr std::array<std::string_view, 3> SHELL_DEFAULT_OPS = {OP_EVENT_EMIT, OP_EVENT_LISTEN, OP_EVENT_UNLISTEN};
constexpr std::array<std::string_view, 4> SHELL_OPS = {OP_EVENT_EMIT, OP_EVENT_LISTEN, OP_EVENT_UNLISTEN, OP_CLIPBOARD_WRITE_TEXT};

PermissionManifest build_manifest()
{
    PermissionManifest m;
    auto add_pair = [&](const std::string& suffix, std::string_view command) {
        m.permissions.emplace("allow-" + suffix, Permission {"allow-" + suffix, {std::string(command)}, {}});
        m.permissions.emplace("deny-" + suffix, Permission {"deny-" + suffix, {}, {std::string(command)}});
    };
    add_pair("back-to-dashboard", "didideza_back_to_dashboard");
    m.default_set.push_back("allow-back-to-dashboard");
    for (auto command : COMMANDS) {
        add_pair(kebab_form(command), command);
        m.default_set.push_back("allow-" + kebab_form(command));
    }
    return m;
}

AccessTable build_access_table()
{
    AccessTable table;
    const std::string main(MAIN_WINDOW);
    for (auto command : COMMANDS) {
        bool gateway = std::ranges::find(GATEWAY_COMMANDS, command) != GATEWAY_COMMANDS.end();
        auto& grants = table[std::string(command)];
        if (gateway)
            grants.push_back({PageKind::Gateway, main});
        grants.push_back({PageKind::Own, main});
    }
    for (auto op : SHELL_DEFAULT_OPS)
        table[std::string(op)] = {{PageKind::Gateway, main}, {PageKind::Own, main}, {PageKind::Own, std::string(CHAT_WINDOW)}};
    // Text-only clipboard writes, for the application's own pages.
    table[std::string(OP_CLIPBOARD_WRITE_TEXT)] = {{PageKind::Own, main}};
    return table;
}

} // namespace

std::span<const std::string_view> command_names() { return COMMANDS; }
std::span<const std::string_view> gateway_commands() { return GATEWAY_COMMANDS; }
std::span<const std::string_view> shell_operations() { return SHELL_OPS; }

std::string kebab_form(std::string_view command)
{
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

const PermissionManifest& permission_manifest()
{
    static const PermissionManifest manifest = build_manifest();
    return manifest;
}

const AccessTable& access_table()
{
    static const AccessTable table = build_access_table();
    return table;
}

PageKind classify_page(std::string_view page_url)
{
    auto parts = url::parse(page_url);
    if (!parts || parts->userinfo)
        return PageKind::Foreign;
    auto scheme = parts->lower_scheme();
    auto host = parts->lower_host();
    if (scheme == APP_SCHEME && host == APP_HOST && !parts->port)
        return PageKind::Own;
    if (scheme == "http" && (host == "127.0.0.1" || host == "localhost") && parts->port
        && *parts->port == std::to_string(GATEWAY_PORT))
        return PageKind::Gateway;
    return PageKind::Foreign;
}

std::string origin_of(std::string_view page_url)
{
    auto parts = url::parse(page_url);
    return parts ? parts->origin() : std::string();
}

Result<void> check_access(std::string_view command, std::string_view window_label, std::string_view page_url)
{
    auto refused = [&] { return failf("Command {} not allowed by ACL", command); };
    auto entry = access_table().find(command);
    if (entry == access_table().end())
        return refused();
    PageKind kind = classify_page(page_url);
    if (kind == PageKind::Foreign)
        return refused();
    for (const auto& grant : entry->second)
        if (grant.origin == kind && grant.window_label == window_label)
            return {};
    return refused();
}

} // namespace qv::context
