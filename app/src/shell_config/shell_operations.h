#pragma once
// The one table of the shell's operations that a page could reach through the command bridge:
// every operation of each family by name, and what the family's default set allows. The access
// table grants from these lists, the shell answers only names from them, and the pages' names
// (web/lib/shell_operations.js, written by qv_gen_shell_operations_js) come from them.
//
// Names are "<family>.<operation>"; the clipboard keeps its older flat "clipboard_<op>" names.

#include <span>
#include <string_view>

namespace qv::shell_config {

struct ShellFamily {
    // The key of the family's permission manifest ("core:window", "clipboard", ...).
    std::string_view key;
    // Every operation of the family, by its bridge name.
    std::span<const std::string_view> operations;
    // The operations the family's default set allows.
    std::span<const std::string_view> default_set;
    // One of the nine core families, whose default sets make the core default set.
    bool core;
};

// The nine core families in the order of the core default set (paths, events, windows, web
// views, application, images, resources, menus, tray), then clipboard, child processes and
// process control, updater.
std::span<const ShellFamily> shell_families();
// The key of the manifest whose default set is made of the nine core default sets.
inline constexpr std::string_view CORE_FAMILY = "core";
// Whether `name` is an operation of one of the families (exact match).
bool is_shell_operation(std::string_view name);

// Operations that the shell's own code names.
inline constexpr std::string_view OP_EVENT_LISTEN = "event.listen";
inline constexpr std::string_view OP_EVENT_UNLISTEN = "event.unlisten";
inline constexpr std::string_view OP_EVENT_EMIT = "event.emit";
// Called by name like a command; answered by the shell itself, never by the dispatcher.
inline constexpr std::string_view OP_CLIPBOARD_WRITE_TEXT = "clipboard_write_text";

// Operations the access table grants to own pages of the main window only.
inline constexpr std::string_view OP_PROCESS_EXIT = "process.exit";
inline constexpr std::string_view OP_PROCESS_RESTART = "process.restart";
inline constexpr std::string_view OP_CHILD_EXECUTE = "child_process.execute";
// The updater: look for an update, fetch and check it, put it in place, or both in one step.
inline constexpr std::string_view OP_UPDATER_CHECK = "updater.check";
inline constexpr std::string_view OP_UPDATER_DOWNLOAD = "updater.download";
inline constexpr std::string_view OP_UPDATER_INSTALL = "updater.install";
inline constexpr std::string_view OP_UPDATER_DOWNLOAD_AND_INSTALL = "updater.download_and_install";
// The events the shell sends to the pages: a download's progress to the page that asked for
// it, and the pick of an item of a menu that a page showed.
inline constexpr std::string_view UPDATER_PROGRESS_EVENT = "updater.progress";
inline constexpr std::string_view MENU_EVENT = "menu.activated";
std::span<const std::string_view> shell_events();

} // namespace qv::shell_config
