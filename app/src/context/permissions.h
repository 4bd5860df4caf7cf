#pragma once
// Which page may call which command: the application's permission manifest, the command
// access table and the check that runs on every page call before the dispatcher sees it.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::context {

// The application's commands (the command table's names), in the order of the manifest's default set.
std::span<const std::string_view> command_names();
// The twelve application commands that the gateway's pages may call, in the same order.
std::span<const std::string_view> gateway_commands();
// The shell's own operations that the pages reach through the command bridge.
inline constexpr std::string_view OP_EVENT_LISTEN = "event.listen";
inline constexpr std::string_view OP_EVENT_UNLISTEN = "event.unlisten";
inline constexpr std::string_view OP_EVENT_EMIT = "event.emit";
// Called by name like a command; answered by the shell itself, never by the dispatcher.
inline constexpr std::string_view OP_CLIPBOARD_WRITE_TEXT = "clipboard_write_text";
std::span<const std::string_view> shell_operations();

// "qv_task_add" -> "qv-task-add".
std::string kebab_form(std::string_view command);

struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allowed;
    std::vector<std::string> commands_denied;
};

struct PermissionManifest {
    std::string default_set_identifier = "default";
    std::string default_set_description; // empty text, not absent
    std::vector<std::string> default_set; // allow identifiers, in order
    std::map<std::string, Permission> permissions; // byte order of the identifier
};

const PermissionManifest& permission_manifest();

// Where a calling page comes from.
enum class PageKind { Own, Gateway, Foreign };

struct Grant {
    PageKind origin; // Own or Gateway (either gateway name)
    std::string window_label;
};

// Command name -> grants; byte order of the name.
using AccessTable = std::map<std::string, std::vector<Grant>, std::less<>>;
const AccessTable& access_table();

// Classifies a document address: own pages are qv://localhost/...; the gateway's are http on
// 127.0.0.1 or localhost, port 28789, any path, query or fragment. Everything else is foreign.
PageKind classify_page(std::string_view url);
// "scheme://host[:port]" of an address, lower-cased; empty when it has no host.
std::string origin_of(std::string_view url);

// The check: success, or the refusal text "Command {} not allowed by ACL".
Result<void> check_access(std::string_view command, std::string_view window_label, std::string_view page_url);

} // namespace qv::context
