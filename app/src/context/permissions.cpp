/*
 * Decides whether a page may call a command, using tables that are built on first use from the
 * command table. check_access finds the command's grants, classifies the page's address and needs
 * one grant that matches both the page kind and the window label. The permission manifest
 * describes the commands separately, as allow and deny identifiers. check_access never reads it,
 * so changing the manifest alone does not change what a page can call.
 */
#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "commands/commands.h"
#include "context/shell_config.h"
#include "core/url.h"

namespace qv::context {

namespace {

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
    for (auto command : commands::names()) {
        add_pair(kebab_form(command), command);
        // Only the allow half joins the default set: qv_task_add gives allow-qv-task-add and
        // deny-qv-task-add, and the second is merely defined.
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
    // Assignment replaces the whole grant list of the name, where the loop above appends to it.
    for (auto op : SHELL_DEFAULT_OPS)
        table[std::string(op)] = {{PageKind::Gateway, main}, {PageKind::Own, main}, {PageKind::Own, std::string(CHAT_WINDOW)}};
    // Text-only clipboard writes, for the application's own pages.
    table[std::string(OP_CLIPBOARD_WRITE_TEXT)] = {{PageKind::Own, main}};
    return table;
}

} // namespace

std::span<const std::string_view> command_names() { return commands::names(); }
std::span<const std::string_view> gateway_commands() { return commands::gateway_names(); }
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
    // Kind and window must match in the same grant: a gateway page may emit events in the main
    // window, but in the chat window it matches neither the gateway grant nor the chat grant and
    // is refused.
    for (const auto& grant : entry->second)
        if (grant.origin == kind && grant.window_label == window_label)
            return {};
    return refused();
}

} // namespace qv::context
