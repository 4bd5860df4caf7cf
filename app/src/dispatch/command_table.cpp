/*
 * Holds a compile-time list of command names, each marked synchronous or asynchronous, and answers
 * lookups on it. Registry::insert asks find_command before it accepts an arm, and Dispatcher::run
 * asks it before it looks for the arm of a call, so a name without a row can neither be registered
 * nor run. The two text functions word the answers for calls that cannot run: one for a name
 * without a row, the other for a row whose arm is absent. The list is constant, so the functions
 * need no lock and no set-up call.
 */
#include "dispatch/command_table.h"

#include <array>

#include <fmt/format.h>

namespace qv::dispatch {
namespace {

// The mode of a row must agree with the kind of arm registered for it. If a row is switched from
// Sync to Async while its arm stays synchronous, Registry::insert records a problem and leaves the
// arm out, and calls to that command then get the "not built yet" text. The array takes its length
// from the rows, so adding one needs no count to be changed.
constexpr std::array COMMAND_NAMES {
    CommandName {"first_run_report", CommandMode::Sync},
    CommandName {"voice_diagnostics", CommandMode::Sync},
    CommandName {"voice_open_sound_settings", CommandMode::Sync},
    CommandName {"voice_open_windows_update", CommandMode::Sync},
    CommandName {"qv_voice_native_capture", CommandMode::Sync},
    CommandName {"vora_login", CommandMode::Sync},
    CommandName {"vora_logout", CommandMode::Sync},
    CommandName {"silent_relogin", CommandMode::Sync},
    CommandName {"start_gateway_after_login", CommandMode::Sync},
    CommandName {"qv_refresh_gateway", CommandMode::Sync},
    CommandName {"didideza_open_window", CommandMode::Async},
    CommandName {"didideza_back_to_dashboard", CommandMode::Sync},
    CommandName {"qv_open_overlay", CommandMode::Sync},
    CommandName {"qv_close_overlay", CommandMode::Sync},
    CommandName {"open_register_url", CommandMode::Sync},
    CommandName {"qv_get_tier", CommandMode::Sync},
    CommandName {"qv_list_tools", CommandMode::Sync},
    CommandName {"qv_refresh_tier", CommandMode::Sync},
    CommandName {"qv_apply_tier_change", CommandMode::Sync},
    CommandName {"qv_set_tier_defaults", CommandMode::Sync},
    CommandName {"qv_calendar_list_calendars", CommandMode::Sync},
    CommandName {"qv_calendar_list_categories", CommandMode::Sync},
    CommandName {"qv_calendar_list_events", CommandMode::Sync},
    CommandName {"qv_calendar_create_event", CommandMode::Sync},
    CommandName {"qv_calendar_update_event", CommandMode::Sync},
    CommandName {"qv_calendar_delete_event", CommandMode::Sync},
    CommandName {"qv_calendar_find_free_slot", CommandMode::Sync},
    CommandName {"qv_list_categories", CommandMode::Sync},
    CommandName {"qv_list_marketplace_modules", CommandMode::Sync},
    CommandName {"qv_list_installed_modules", CommandMode::Sync},
    CommandName {"qv_install_module", CommandMode::Sync},
    CommandName {"qv_uninstall_module", CommandMode::Sync},
    CommandName {"qv_run_module", CommandMode::Sync},
    CommandName {"qv_get_user_info", CommandMode::Sync},
    CommandName {"qv_get_quota", CommandMode::Sync},
    CommandName {"qv_list_memory_files", CommandMode::Sync},
    CommandName {"qv_read_memory_file", CommandMode::Sync},
    CommandName {"qv_write_memory_file", CommandMode::Sync},
    CommandName {"qv_open_data_folder", CommandMode::Sync},
    CommandName {"qv_terminal_start", CommandMode::Sync},
    CommandName {"qv_terminal_poll", CommandMode::Sync},
    CommandName {"qv_terminal_write", CommandMode::Sync},
    CommandName {"qv_terminal_kill", CommandMode::Sync},
    CommandName {"qv_terminal_list", CommandMode::Sync},
    CommandName {"qv_ui_list_allowed_roots", CommandMode::Sync},
    CommandName {"qv_ui_list_dir", CommandMode::Sync},
    CommandName {"qv_ui_read_file", CommandMode::Sync},
    CommandName {"qv_ui_read_image", CommandMode::Sync},
    CommandName {"qv_ui_open_externally", CommandMode::Sync},
    CommandName {"qv_stage_attachment", CommandMode::Sync},
    CommandName {"qv_list_attachments", CommandMode::Sync},
    CommandName {"qv_remove_attachment", CommandMode::Sync},
    CommandName {"qv_clear_attachments", CommandMode::Sync},
    CommandName {"qv_send_attachments_to_chat", CommandMode::Async},
    CommandName {"qv_secret_set", CommandMode::Sync},
    CommandName {"qv_secret_delete", CommandMode::Sync},
    CommandName {"qv_secret_list", CommandMode::Sync},
    CommandName {"qv_secret_expand", CommandMode::Sync},
    CommandName {"qv_secret_debug_dump", CommandMode::Sync},
    CommandName {"qv_secret_set_friendly", CommandMode::Sync},
    CommandName {"qv_secret_list_ephemerals", CommandMode::Sync},
    CommandName {"qv_secret_clear_session_ephemerals", CommandMode::Sync},
    CommandName {"qv_secret_clear_all_ephemerals", CommandMode::Sync},
    CommandName {"qv_set_provider_key", CommandMode::Sync},
    CommandName {"qv_list_provider_keys", CommandMode::Sync},
    CommandName {"qv_clear_provider_key", CommandMode::Sync},
    CommandName {"qv_module_list", CommandMode::Sync},
    CommandName {"qv_module_install_local", CommandMode::Sync},
    CommandName {"qv_module_install_url", CommandMode::Sync},
    CommandName {"qv_module_uninstall", CommandMode::Sync},
    CommandName {"qv_module_call", CommandMode::Sync},
    CommandName {"qv_tasks_page", CommandMode::Async},
    CommandName {"qv_task_add", CommandMode::Async},
    CommandName {"qv_task_update", CommandMode::Async},
    CommandName {"qv_task_done", CommandMode::Async},
    CommandName {"qv_task_delete", CommandMode::Async},
    CommandName {"qv_task_sync", CommandMode::Async},
    CommandName {"qv_task_login", CommandMode::Async},
    CommandName {"qv_agent_task_list", CommandMode::Async},
    CommandName {"qv_agent_task_create", CommandMode::Async},
    CommandName {"qv_agent_task_update", CommandMode::Async},
    CommandName {"qv_agent_task_delete", CommandMode::Async},
    CommandName {"qv_agent_run_now", CommandMode::Async},
    CommandName {"qv_agent_run_list", CommandMode::Async},
    CommandName {"qv_agent_run_acknowledge", CommandMode::Async},
    CommandName {"qv_agent_storage_quota", CommandMode::Async},
    CommandName {"qv_agent_pending_artifacts", CommandMode::Async},
    CommandName {"qv_agent_artifact_detail", CommandMode::Async},
    CommandName {"qv_agent_scheduler_status", CommandMode::Async},
    CommandName {"qv_agent_background_runner_status", CommandMode::Async},
    CommandName {"qv_register_desktop", CommandMode::Sync},
    CommandName {"qv_unregister_desktop", CommandMode::Sync},
    CommandName {"qv_initiate_pair", CommandMode::Sync},
    CommandName {"qv_paired_devices", CommandMode::Sync},
    CommandName {"qv_revoke_device", CommandMode::Sync},
    CommandName {"qv_set_drop_folder", CommandMode::Sync},
    CommandName {"qv_register_desktop_self", CommandMode::Sync},
    CommandName {"qv_restore_pairing_identity", CommandMode::Sync},
    CommandName {"qv_get_pairing_status", CommandMode::Sync},
    CommandName {"qv_workspace_status", CommandMode::Sync},
    CommandName {"qv_workspace_refresh_jwt", CommandMode::Sync},
    CommandName {"prose_run", CommandMode::Sync},
    CommandName {"prose_compile", CommandMode::Sync},
    CommandName {"prose_poll", CommandMode::Sync},
    CommandName {"prose_kill", CommandMode::Sync},
    CommandName {"prose_examples", CommandMode::Sync},
};

} // namespace

// The span is a view of the constant array, not a copy, so it stays valid for the whole run and
// callers may hold on to it.
std::span<const CommandName> command_names()
{
    return COMMAND_NAMES;
}

// Builds a new list on each call, with its own copies of the names in row order; the caller may
// sort or change it without touching the table.
std::vector<std::string> command_name_list()
{
    std::vector<std::string> names;
    // The final size is known, so the vector allocates its storage once and does not move strings
    // while it grows.
    names.reserve(COMMAND_NAMES.size());
    for (const auto& entry : COMMAND_NAMES)
        names.emplace_back(entry.name);
    return names;
}

// Scans from the first row and returns a pointer into the constant array, which callers can keep
// without owning it. The loop has to bind each entry by reference: with a copy, the returned
// address would refer to a variable that is gone after the return.
const CommandName* find_command(std::string_view name)
{
    // Lengths first: most entries differ in length, so the bytes are rarely read.
    for (const auto& entry : COMMAND_NAMES) {
        // For "prose_kill", which has ten bytes, "prose_run" with nine is passed over on length
        // alone, while "vora_login" and "prose_poll" also have ten and are compared by content.
        // The match is exact, so "Prose_kill" or a name with a trailing space finds nothing.
        if (entry.name.size() == name.size() && entry.name == name)
            return &entry;
    }
    // Reached only after all rows were tried, and also for an empty name, since no row has length
    // zero. Dispatcher::run turns this null into a false return, so callers must test the pointer
    // before they read the mode.
    return nullptr;
}

// Dispatcher::run_call sends this as the error when run() reports an unknown name; "abc" gives
// "Command abc not found". The name is passed as an argument and not as part of the format string,
// so braces in it are printed as they are.
std::string not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

// Used for a command that has a row but no arm. Dispatcher::run decodes the listed arguments
// first, so a call with a bad argument gets that error instead, and only a well-formed one gets,
// for example, "prose_run: not built yet".
std::string not_built_text(std::string_view name)
{
    return fmt::format("{}: not built yet", name);
}

} // namespace qv::dispatch
