#pragma once
// Which page may call which command: the application's permission manifest, the command
// access table and the check that runs on every page call before the dispatcher sees it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "shell_config/shell_operations.h"

namespace qv::shell_config {

// The application's commands (the command table's names), in the order of the manifest's default set.
std::span<const std::string_view> command_names();
// The twelve application commands that the gateway's pages may call, in the same order.
std::span<const std::string_view> gateway_commands();
// Every shell operation the access table grants (the core default sets, text-only clipboard
// writes, process exit and restart, and scoped execution of the launcher).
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
// One manifest per shell operation family (see shell_operations.h), by family key; each holds
// an allow and a deny permission per operation ("allow-inner-size") and its default set. The
// core manifest's default set lists the nine core default sets ("core:path:default", ...).
const std::map<std::string, PermissionManifest, std::less<>>& family_manifests();

// Where a calling page comes from.
enum class PageKind { Own, Gateway, Foreign };

struct Grant {
    PageKind origin; // Own or Gateway (either gateway name)
    std::string window_label;
    // The command scope that bounds the operation, when it has one.
    std::optional<uint64_t> scope_id = {};
};

// Command name -> grants; byte order of the name.
using AccessTable = std::map<std::string, std::vector<Grant>, std::less<>>;
const AccessTable& access_table();

// What a scope lets through and keeps out; values in the operation family's own shape.
struct ScopeRecord {
    std::vector<Json> allowed;
    std::vector<Json> denied;
};
// The scope of launcher execution from the application's own pages.
inline constexpr uint64_t LAUNCHER_SCOPE_ID = 1;
// Scope id -> record.
const std::map<uint64_t, ScopeRecord>& command_scopes();

// Classifies a document address: own pages are qv://localhost/...; the gateway's are http on
// 127.0.0.1 or localhost, port 28789, any path, query or fragment. Everything else is foreign.
PageKind classify_page(std::string_view url);
// "scheme://host[:port]" of an address, lower-cased; empty when it has no host.
std::string origin_of(std::string_view url);

// The grants of `command` that match the calling window and document (none: refused).
std::vector<Grant> matched_grants(std::string_view command, std::string_view window_label, std::string_view page_url);
// The check: success, or the refusal text "Command {} not allowed by ACL".
Result<void> check_access(std::string_view command, std::string_view window_label, std::string_view page_url);

} // namespace qv::shell_config
