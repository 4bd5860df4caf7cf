#include "shell_config/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "commands/commands.h"
#include "shell_config/shell_config.h"
#include "shell_config/shell_operations.h"
#include "core/url.h"

namespace qv::shell_config {

namespace {

// Granted to own pages of the main window only, beside the core default sets.
constexpr std::array<std::string_view, 8> OWN_ONLY_OPS = {
    OP_CLIPBOARD_WRITE_TEXT, OP_PROCESS_EXIT, OP_PROCESS_RESTART, OP_CHILD_EXECUTE,
    OP_UPDATER_CHECK, OP_UPDATER_DOWNLOAD, OP_UPDATER_INSTALL, OP_UPDATER_DOWNLOAD_AND_INSTALL};

// The core default sets: open to own pages and the gateway in the main window, and to own
// pages of the chat window.
std::vector<std::string_view> core_default_ops()
{
    std::vector<std::string_view> out;
    for (const auto& family : shell_families())
        if (family.core)
            out.insert(out.end(), family.default_set.begin(), family.default_set.end());
    return out;
}

std::vector<std::string_view> granted_shell_ops()
{
    auto out = core_default_ops();
    out.insert(out.end(), OWN_ONLY_OPS.begin(), OWN_ONLY_OPS.end());
    return out;
}

// "window.inner_size" -> "inner-size"; "clipboard_write_text" -> "write-text".
std::string permission_suffix(std::string_view op, std::string_view family_key)
{
    auto dot = op.find('.');
    std::string_view rest = dot == std::string_view::npos ? op : op.substr(dot + 1);
    if (dot == std::string_view::npos && rest.starts_with(family_key) && rest.size() > family_key.size())
        rest.remove_prefix(family_key.size() + 1);
    return kebab_form(rest);
}

std::map<std::string, PermissionManifest, std::less<>> build_family_manifests()
{
    std::map<std::string, PermissionManifest, std::less<>> out;
    PermissionManifest core;
    for (const auto& family : shell_families()) {
        PermissionManifest m;
        for (auto op : family.operations) {
            auto suffix = permission_suffix(op, family.key);
            m.permissions.emplace("allow-" + suffix, Permission {"allow-" + suffix, {std::string(op)}, {}});
            m.permissions.emplace("deny-" + suffix, Permission {"deny-" + suffix, {}, {std::string(op)}});
        }
        for (auto op : family.default_set)
            m.default_set.push_back("allow-" + permission_suffix(op, family.key));
        if (family.core)
            core.default_set.push_back(std::string(family.key) + ":default");
        out.emplace(std::string(family.key), std::move(m));
    }
    out.emplace(std::string(CORE_FAMILY), std::move(core));
    return out;
}

std::map<uint64_t, ScopeRecord> build_command_scopes()
{
    // The launcher, named as the bundle lists it so that a page's request can meet both the
    // bundle's list and this entry; only the port is the caller's.
    Json launcher = {
        {"name", std::string(EXTERNAL_BINARIES[0])},
        {"sidecar", true},
        {"args", Json::array({"--gateway-port", Json {{"validator", "^[0-9]{4,5}$"}}})},
    };
    std::map<uint64_t, ScopeRecord> out;
    out.emplace(LAUNCHER_SCOPE_ID, ScopeRecord {{std::move(launcher)}, {}});
    return out;
}

PermissionManifest build_manifest()
{
    PermissionManifest m;
    auto add_pair = [&](const std::string& suffix, std::string_view command) {
        m.permissions.emplace("allow-" + suffix, Permission {"allow-" + suffix, {std::string(command)}, {}});
        m.permissions.emplace("deny-" + suffix, Permission {"deny-" + suffix, {}, {std::string(command)}});
    };
    add_pair("back-to-dashboard", "didideza_back_to_dashboard");
    m.default_set.push_back("allow-back-to-dashboard");
    for (auto command : commands::names()) {
        add_pair(kebab_form(command), command);
        m.default_set.push_back("allow-" + kebab_form(command));
    }
    return m;
}

AccessTable build_access_table()
{
    AccessTable table;
    const std::string main(MAIN_WINDOW);
    for (const auto& command : commands::table()) {
        auto& grants = table[std::string(command.name)];
        if (command.gateway_allowed)
            grants.push_back({PageKind::Gateway, main});
        grants.push_back({PageKind::Own, main});
    }
    for (auto op : core_default_ops())
        table[std::string(op)] = {{PageKind::Gateway, main}, {PageKind::Own, main}, {PageKind::Own, std::string(CHAT_WINDOW)}};
    // Text-only clipboard writes, exit and restart, the updater, for the application's own pages.
    for (auto op : OWN_ONLY_OPS)
        table[std::string(op)] = {{PageKind::Own, main}};
    // Starting a program is bounded by the launcher scope.
    table[std::string(OP_CHILD_EXECUTE)] = {{PageKind::Own, main, LAUNCHER_SCOPE_ID}};
    return table;
}

} // namespace

std::span<const std::string_view> command_names() { return commands::names(); }
std::span<const std::string_view> gateway_commands() { return commands::gateway_names(); }
std::span<const std::string_view> shell_operations()
{
    static const std::vector<std::string_view> ops = granted_shell_ops();
    return ops;
}

const std::map<std::string, PermissionManifest, std::less<>>& family_manifests()
{
    static const auto manifests = build_family_manifests();
    return manifests;
}

const std::map<uint64_t, ScopeRecord>& command_scopes()
{
    static const auto scopes = build_command_scopes();
    return scopes;
}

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

namespace {

// Calls `keep` for each grant of `command` that matches; stops when it returns false.
template<typename F>
void each_match(std::string_view command, std::string_view window_label, std::string_view page_url, F&& keep)
{
    auto entry = access_table().find(command);
    if (entry == access_table().end())
        return;
    PageKind kind = classify_page(page_url);
    if (kind == PageKind::Foreign)
        return;
    for (const auto& grant : entry->second)
        if (grant.origin == kind && grant.window_label == window_label && !keep(grant))
            return;
}

} // namespace

std::vector<Grant> matched_grants(std::string_view command, std::string_view window_label, std::string_view page_url)
{
    std::vector<Grant> out;
    each_match(command, window_label, page_url, [&](const Grant& grant) {
        out.push_back(grant);
        return true;
    });
    return out;
}

Result<void> check_access(std::string_view command, std::string_view window_label, std::string_view page_url)
{
    bool allowed = false;
    each_match(command, window_label, page_url, [&](const Grant&) {
        allowed = true;
        return false;
    });
    if (!allowed)
        return failf("Command {} not allowed by ACL", command);
    return {};
}

} // namespace qv::shell_config
