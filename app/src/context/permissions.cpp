#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "commands/commands.h"
#include "context/shell_config.h"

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
    for (auto op : SHELL_DEFAULT_OPS)
        table[std::string(op)] = {{PageKind::Gateway, main}, {PageKind::Own, main}, {PageKind::Own, std::string(CHAT_WINDOW)}};
    // Text-only clipboard writes, for the application's own pages.
    table[std::string(OP_CLIPBOARD_WRITE_TEXT)] = {{PageKind::Own, main}};
    return table;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string host;
    std::optional<std::string> port;
    bool has_userinfo = false;
};

// Just enough of an address for the access decision: scheme, host and explicit port.
std::optional<UrlParts> split_url(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(url.substr(0, colon));
    if (!std::ranges::all_of(parts.scheme, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    auto rest = url.substr(colon + 1);
    if (!rest.starts_with("//"))
        return parts;
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        parts.has_userinfo = true;
        authority.remove_prefix(at + 1);
    }
    // An IPv6 literal keeps its brackets; the port follows the closing one.
    std::size_t port_colon = std::string_view::npos;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            port_colon = close + 1;
    } else {
        port_colon = authority.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
        parts.port = std::string(authority.substr(port_colon + 1));
        authority = authority.substr(0, port_colon);
    }
    parts.host = lower(authority);
    return parts;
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

PageKind classify_page(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts || parts->has_userinfo)
        return PageKind::Foreign;
    if (parts->scheme == APP_SCHEME && parts->host == APP_HOST && !parts->port)
        return PageKind::Own;
    if (parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost") && parts->port
        && *parts->port == std::to_string(GATEWAY_PORT))
        return PageKind::Gateway;
    return PageKind::Foreign;
}

std::string origin_of(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts || parts->host.empty())
        return {};
    std::string origin = parts->scheme + "://" + parts->host;
    if (parts->port && !parts->port->empty())
        origin += ":" + *parts->port;
    return origin;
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
