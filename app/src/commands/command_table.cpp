#include "commands/commands.h"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "commands/argument_records.h"

namespace qv::commands {
namespace {

using enum CommandMode;
constexpr bool GATEWAY = true;
constexpr bool APP_ONLY = false;

template<typename M>
constexpr ArgType arg_type()
{
    if constexpr (std::is_same_v<M, std::string>)
        return ArgType::Text;
    else if constexpr (std::is_same_v<M, bool>)
        return ArgType::Bool;
    else if constexpr (std::is_same_v<M, uint64_t>)
        return ArgType::U64;
    else if constexpr (std::is_same_v<M, int64_t>)
        return ArgType::I64;
    else if constexpr (std::is_same_v<M, Json>)
        return ArgType::Json;
    else
        static_assert(sizeof(M) == 0, "an argument record field of a type the table does not list");
}

// A record's fields as the table lists arguments, from the record's definition.
template<record::Record T>
constexpr auto argument_fields()
{
    std::array<Argument, decltype(record::fields_of<T>())::size()> out {};
    size_t i = 0;
    record::for_each_field<T>([&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        if constexpr (record::is_optional<M>)
            out[i++] = Argument { field.name, arg_type<typename M::value_type>(), true };
        else
            out[i++] = Argument { field.name, arg_type<M>(), record::is_defaulted<T>(field.name) };
    });
    return out;
}

template<record::Record T>
inline constexpr auto FIELDS = argument_fields<T>();

struct RecordEntry {
    std::string_view name;
    // The fields in declaration order (the order of a record sent as a JSON array).
    std::span<const Argument> fields;
};

template<record::Record T>
constexpr RecordEntry record_entry()
{
    return { record::name_of<T>(), FIELDS<T> };
}

constexpr auto RECORDS = std::to_array<RecordEntry>({
    record_entry<AddTaskArgs>(),
    record_entry<UpdateTaskArgs>(),
    record_entry<AgentTaskCreateArgs>(),
    record_entry<AgentTaskUpdateArgs>(),
    record_entry<AgentRunListArgs>(),
    record_entry<EventIn>(),
    record_entry<FreeSlotRequest>(),
    record_entry<StageAttachmentArgs>(),
});

constexpr std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

constexpr std::optional<ArgType> type_named(std::string_view type)
{
    constexpr std::pair<std::string_view, ArgType> NAMED[] = {
        {"text", ArgType::Text}, {"bool", ArgType::Bool}, {"u64", ArgType::U64},
        {"i64", ArgType::I64},   {"uuid", ArgType::Uuid}, {"json", ArgType::Json},
    };
    for (auto [name, value] : NAMED)
        if (name == type)
            return value;
    if (!type.empty() && type.front() >= 'A' && type.front() <= 'Z')
        return ArgType::Record;
    return std::nullopt;
}

// Calls `each` with every argument of a signature, in order; false when an entry is malformed.
template<typename F>
constexpr bool each_argument(std::string_view signature, F&& each)
{
    while (!trim(signature).empty()) {
        auto end = signature.find(';');
        auto item = signature.substr(0, end);
        signature = end == std::string_view::npos ? std::string_view() : signature.substr(end + 1);
        auto colon = item.find(':');
        if (colon == std::string_view::npos)
            return false;
        auto key = trim(item.substr(0, colon));
        auto type = trim(item.substr(colon + 1));
        bool optional = type.ends_with('?');
        if (optional)
            type.remove_suffix(1);
        auto kind = type_named(type);
        if (key.empty() || !kind)
            return false;
        each(Argument {key, *kind, optional, *kind == ArgType::Record ? type : std::string_view()});
    }
    return true;
}

constexpr const RecordEntry* find_record(std::string_view name)
{
    for (const auto& record : RECORDS)
        if (record.name == name)
            return &record;
    return nullptr;
}

// The order is the manifest's: its default set lists the commands in this order.
constexpr auto TABLE = std::to_array<CommandEntry>({
    {"first_run_report", Sync, APP_ONLY},
    {"vora_login", Sync, APP_ONLY, "email: text; password: text; remember: bool"},
    {"vora_logout", Sync, APP_ONLY},
    {"silent_relogin", Sync, APP_ONLY},
    {"start_gateway_after_login", Sync, APP_ONLY},
    {"didideza_open_window", Async, APP_ONLY},
    {"open_register_url", Sync, APP_ONLY, "url: text"},
    {"qv_get_tier", Sync, APP_ONLY},
    {"qv_list_tools", Sync, GATEWAY},
    {"qv_refresh_tier", Sync, APP_ONLY},
    {"qv_apply_tier_change", Sync, APP_ONLY, "newTierStr: text"},
    {"qv_get_quota", Sync, APP_ONLY},
    {"qv_list_categories", Sync, APP_ONLY},
    {"qv_list_marketplace_modules", Sync, APP_ONLY, "category: text?; sort: text?"},
    {"qv_list_installed_modules", Sync, GATEWAY},
    {"qv_install_module", Sync, APP_ONLY, "moduleId: text"},
    {"qv_uninstall_module", Sync, APP_ONLY, "moduleId: text"},
    {"qv_run_module", Sync, GATEWAY, "moduleId: text; tool: text; inputs: json; surface: text?"},
    {"qv_get_user_info", Sync, APP_ONLY},
    {"qv_list_memory_files", Sync, APP_ONLY},
    {"qv_read_memory_file", Sync, APP_ONLY, "path: text"},
    {"qv_write_memory_file", Sync, APP_ONLY, "path: text; content: text"},
    {"qv_open_data_folder", Sync, APP_ONLY},
    {"qv_open_overlay", Sync, GATEWAY, "overlayKey: text"},
    {"qv_close_overlay", Sync, GATEWAY},
    {"qv_terminal_start", Sync, APP_ONLY, "shell: text"},
    {"qv_terminal_poll", Sync, APP_ONLY, "id: text; sinceSeq: u64"},
    {"qv_terminal_write", Sync, APP_ONLY, "id: text; input: text"},
    {"qv_terminal_kill", Sync, APP_ONLY, "id: text"},
    {"qv_terminal_list", Sync, APP_ONLY},
    {"qv_ui_list_allowed_roots", Sync, APP_ONLY},
    {"qv_ui_list_dir", Sync, APP_ONLY, "path: text"},
    {"qv_ui_read_file", Sync, APP_ONLY, "path: text; maxBytes: u64?"},
    {"qv_ui_read_image", Sync, APP_ONLY, "path: text"},
    {"qv_ui_open_externally", Sync, APP_ONLY, "path: text"},
    {"qv_stage_attachment", Sync, APP_ONLY, "args: StageAttachmentArgs"},
    {"qv_list_attachments", Sync, APP_ONLY},
    {"qv_remove_attachment", Sync, APP_ONLY, "id: text"},
    {"qv_clear_attachments", Sync, APP_ONLY},
    {"qv_send_attachments_to_chat", Async, APP_ONLY, "userMessage: text?"},
    {"qv_secret_set", Sync, APP_ONLY, "name: text; value: text"},
    {"qv_secret_delete", Sync, APP_ONLY, "name: text"},
    {"qv_secret_list", Sync, APP_ONLY},
    {"qv_secret_expand", Sync, APP_ONLY, "input: text"},
    {"qv_secret_debug_dump", Sync, APP_ONLY},
    {"qv_secret_set_friendly", Sync, APP_ONLY, "label: text; value: text; lifetime: text; kind: text"},
    {"qv_secret_list_ephemerals", Sync, APP_ONLY},
    {"qv_secret_clear_session_ephemerals", Sync, APP_ONLY},
    {"qv_secret_clear_all_ephemerals", Sync, APP_ONLY},
    {"qv_module_list", Sync, GATEWAY},
    {"qv_module_install_local", Sync, GATEWAY, "sourcePath: text"},
    {"qv_module_uninstall", Sync, GATEWAY, "id: text"},
    {"qv_module_call", Async, GATEWAY, "command: text; params: json"},
    {"voice_diagnostics", Sync, APP_ONLY},
    {"voice_open_sound_settings", Sync, APP_ONLY},
    {"voice_open_windows_update", Sync, APP_ONLY},
    {"qv_voice_native_capture", Sync, GATEWAY, "timeoutMs: u64?"},
    {"qv_tasks_page", Async, APP_ONLY},
    {"qv_task_add", Async, APP_ONLY, "args: AddTaskArgs"},
    {"qv_task_update", Async, APP_ONLY, "args: UpdateTaskArgs"},
    {"qv_task_done", Async, APP_ONLY, "localId: text; completed: bool"},
    {"qv_task_delete", Async, APP_ONLY, "localId: text"},
    {"qv_task_sync", Async, APP_ONLY, "server: text?"},
    {"qv_task_login", Async, APP_ONLY, "token: text"},
    {"qv_agent_task_list", Async, APP_ONLY},
    {"qv_agent_task_create", Async, APP_ONLY, "args: AgentTaskCreateArgs"},
    {"qv_agent_task_update", Async, APP_ONLY, "args: AgentTaskUpdateArgs"},
    {"qv_agent_task_delete", Async, APP_ONLY, "taskId: i64"},
    {"qv_agent_run_now", Async, APP_ONLY, "taskId: i64"},
    {"qv_agent_run_list", Async, APP_ONLY, "args: AgentRunListArgs"},
    {"qv_agent_run_acknowledge", Async, APP_ONLY, "runId: i64"},
    {"qv_agent_storage_quota", Async, APP_ONLY},
    {"qv_agent_pending_artifacts", Async, APP_ONLY},
    {"qv_agent_artifact_detail", Async, APP_ONLY, "runId: i64"},
    {"qv_agent_scheduler_status", Async, APP_ONLY},
    {"qv_agent_background_runner_status", Async, APP_ONLY},
    {"qv_refresh_gateway", Sync, APP_ONLY},
    {"qv_workspace_status", Sync, APP_ONLY},
    {"qv_workspace_refresh_jwt", Sync, APP_ONLY},
    {"prose_run", Sync, APP_ONLY, "fileOrSlug: text; userInput: text?"},
    {"prose_compile", Async, APP_ONLY, "fileOrSlug: text"},
    {"prose_poll", Sync, APP_ONLY, "sessionId: text; lastSeq: u64"},
    {"prose_kill", Sync, APP_ONLY, "sessionId: text"},
    {"prose_examples", Sync, APP_ONLY},
    {"qv_set_provider_key", Sync, APP_ONLY, "providerId: text; apiKey: text; baseUrl: text?"},
    {"qv_list_provider_keys", Sync, APP_ONLY},
    {"qv_clear_provider_key", Sync, APP_ONLY, "providerId: text"},
    {"qv_get_pairing_status", Sync, APP_ONLY},
    {"qv_initiate_pair", Sync, APP_ONLY, "phonePubkeyB64: text; deviceName: text"},
    {"qv_paired_devices", Sync, APP_ONLY},
    {"qv_register_desktop", Sync, APP_ONLY, "desktopPubkeyB64: text; fingerprint: text"},
    {"qv_register_desktop_self", Sync, APP_ONLY, "frontendFingerprint: text"},
    {"qv_restore_pairing_identity", Sync, APP_ONLY},
    {"qv_revoke_device", Sync, APP_ONLY, "deviceId: uuid"},
    {"qv_set_drop_folder", Sync, APP_ONLY, "folder: text"},
    {"qv_unregister_desktop", Sync, APP_ONLY},
    {"qv_set_tier_defaults", Sync, APP_ONLY, "force: bool?"},
    {"qv_module_install_url", Async, GATEWAY, "id: text; url: text"},
    {"didideza_back_to_dashboard", Sync, GATEWAY},
    {"qv_calendar_list_calendars", Sync, APP_ONLY},
    {"qv_calendar_list_categories", Sync, APP_ONLY},
    {"qv_calendar_list_events", Sync, APP_ONLY, "start: text; end: text; calendarId: i64?"},
    {"qv_calendar_create_event", Sync, APP_ONLY, "event: EventIn"},
    {"qv_calendar_update_event", Sync, APP_ONLY, "eventId: i64; event: EventIn"},
    {"qv_calendar_delete_event", Sync, APP_ONLY, "eventId: i64"},
    {"qv_calendar_find_free_slot", Sync, APP_ONLY, "request: FreeSlotRequest"},
});

// Every signature reads, names only known records (never as optional), and records hold plain
// fields only (no record, no UUID).
static_assert(std::ranges::all_of(TABLE, [](const CommandEntry& entry) {
    bool known = true;
    bool ok = each_argument(entry.signature, [&](const Argument& arg) {
        if (arg.type == ArgType::Record)
            known = known && !arg.optional && find_record(arg.record) != nullptr;
    });
    return ok && known;
}));
static_assert(std::ranges::all_of(RECORDS, [](const RecordEntry& record) {
    return std::ranges::none_of(record.fields, [](const Argument& field) {
        return field.type == ArgType::Record || field.type == ArgType::Uuid;
    });
}));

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

std::vector<Argument> arguments(const CommandEntry& entry)
{
    std::vector<Argument> out;
    each_argument(entry.signature, [&](const Argument& arg) { out.push_back(arg); });
    return out;
}

std::vector<Argument> record_fields(std::string_view record)
{
    std::vector<Argument> out;
    if (const RecordEntry* entry = find_record(record))
        out.assign(entry->fields.begin(), entry->fields.end());
    return out;
}

std::string not_found_text(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

} // namespace qv::commands
