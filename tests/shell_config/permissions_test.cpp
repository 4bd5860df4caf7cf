/*
 * Pins the tables that decide which page may call what, then puts concrete callers to
 * check_access. The manifests list allow and deny permissions with their default sets; the access
 * table maps a command or shell operation to grants, each with a window label, a page kind and,
 * for child_process.execute, a scope id that leads into command_scopes(). Several tests reach the
 * same names and counts from different sides, so adding or removing a command or operation means
 * changing more than one of them.
 */
#include "shell_config/permissions.h"

#include "dispatch/command_names.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using namespace qv::shell_config;

// Checks the application commands' manifest in both directions: from the default set to the
// commands it allows, and over all permissions for their shape. The dashboard command is the
// exception to one allow and one deny per command, as it has a second pair of identifiers.
TEST(PermissionManifest, OneAllowAndOneDenyPerCommandPlusTheBackToDashboardAlias)
{
    const auto& m = permission_manifest();
    ASSERT_EQ(command_names().size(), 106u);
    // 106 commands give 106 allow and 106 deny entries, and the alias pair brings that to 214. The
    // default set holds only the allow side: 106 + 1 = 107.
    EXPECT_EQ(m.permissions.size(), 214u);
    ASSERT_EQ(m.default_set.size(), 107u);
    EXPECT_EQ(m.default_set.front(), "allow-back-to-dashboard");
    // The default set is an ordered list, so these two lines pin positions as well as membership.
    // A command inserted ahead of them shifts both indexes.
    EXPECT_EQ(m.default_set[99], "allow-didideza-back-to-dashboard");
    EXPECT_EQ(m.default_set[98], "allow-qv-module-install-url");
    EXPECT_EQ(m.default_set_description, "");
    EXPECT_EQ(m.permissions.begin()->first, "allow-back-to-dashboard");
    EXPECT_EQ(m.permissions.rbegin()->first, "deny-vora-logout");

    std::set<std::string> allowed_by_default;
    for (const auto& id : m.default_set) {
        ASSERT_TRUE(id.starts_with("allow-")) << id;
        // at() throws for an unknown identifier, so a default that names no permission fails the
        // test.
        const auto& p = m.permissions.at(id);
        ASSERT_EQ(p.commands_allowed.size(), 1u);
        EXPECT_TRUE(p.commands_denied.empty());
        allowed_by_default.insert(p.commands_allowed[0]);
    }
    // The set folds the alias into the command it shares, so 107 identifiers must come down to
    // exactly the 106 command names.
    EXPECT_EQ(allowed_by_default, std::set<std::string>(command_names().begin(), command_names().end()));

    int grants_of_back = 0;
    for (const auto& [id, p] : m.permissions) {
        EXPECT_EQ(id, p.identifier);
        // A sum of one means a permission either allows a single command or denies a single
        // command, never both and never neither.
        EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
        for (const auto& c : p.commands_allowed)
            grants_of_back += c == "didideza_back_to_dashboard";
    }
    // Two identifiers allow this command, its own and the alias; its deny entries are not counted,
    // since the loop reads commands_allowed only.
    EXPECT_EQ(grants_of_back, 2);
    EXPECT_EQ(m.permissions.at("deny-qv-ui-read-image").commands_denied, std::vector<std::string> {"qv_ui_read_image"});
    EXPECT_TRUE(m.permissions.contains("allow-qv-task-add"));
    // Identifiers are spelled with hyphens where the command names have underscores, and the
    // underscore form is not accepted as a second key.
    EXPECT_FALSE(m.permissions.contains("allow-qv_task_add"));
}

// Walks the table by command name, so each application command must have an entry, with at least
// one grant for own pages of the main window.
TEST(AccessTable, TwelveGatewayCommandsAndEveryCommandForOwnPagesOfTheMainWindow)
{
    const auto& table = access_table();
    int gateway = 0;
    for (auto name : command_names()) {
        auto it = table.find(name);
        ASSERT_NE(it, table.end()) << name;
        bool own_main = false;
        for (const auto& g : it->second) {
            EXPECT_EQ(g.window_label, "main") << name; // no application command for other windows
            own_main |= g.origin == PageKind::Own;
            gateway += g.origin == PageKind::Gateway;
        }
        EXPECT_TRUE(own_main) << name;
    }
    // This counts grants, not commands: a second gateway grant on one command would raise it to 13
    // even though gateway_commands() still held 12.
    EXPECT_EQ(gateway, 12);
    EXPECT_EQ(gateway_commands().size(), 12u);
}

// Covers application commands and a few shell operations, each asked for by a window and the
// address of the document that calls.
TEST(AccessCheck, DecidesByCommandWindowAndTheCallingDocument)
{
    struct Case {
        const char* command;
        const char* window;
        const char* url;
        bool allowed;
    };
    // The gateway is matched on scheme, host and port together: port 28790, https, [::1], a
    // missing port and a user part before the host are all refused, while LOCALHOST passes because
    // host case does not count. Command names get no such leniency, so upper case, hyphens or a
    // trailing space refuse the call. The path, query and fragment do not affect the allowed
    // cases.
    const Case cases[] = {
        {"qv_task_add", "main", "qv://localhost/", true},
        {"qv_secret_list", "main", "qv://localhost/index.html#qvAutoOpen=secrets", true},
        {"qv_module_call", "main", "http://127.0.0.1:28789/chat?session=agent:main", true},
        {"didideza_back_to_dashboard", "main", "http://127.0.0.1:28789/chat", true},
        {"qv_module_call", "main", "http://localhost:28789/", true},
        {"qv_module_call", "main", "http://LOCALHOST:28789/x", true},
        {"qv_secret_list", "main", "http://127.0.0.1:28789/chat?session=1", false},
        {"qv_module_call", "main", "http://127.0.0.1:28790/chat", false},
        {"qv_module_call", "main", "https://127.0.0.1:28789/chat", false},
        {"qv_module_call", "main", "http://[::1]:28789/chat", false},
        {"qv_module_call", "main", "http://127.0.0.1/chat", false},
        {"qv_module_call", "main", "http://evil@127.0.0.1:28789/", false},
        {"qv_module_call", "main", "http://127.0.0.1:28789.evil.com/", false},
        {"qv_task_add", "main", "qv://localhost.evil/", false},
        {"qv_task_add", "main", "qv://localhost:1/", false},
        {"qv_task_add", "main", "https://example.com/", false},
        {"qv_task_add", "main", "about:blank", false},
        {"qv_task_add", "main", "", false},
        {"vora_logout", "quorvane-chat", "qv://localhost/", false},
        {"qv_task_add", "other", "qv://localhost/", false},
        {"QV_TASK_ADD", "main", "qv://localhost/", false},
        {"qv-task-add", "main", "qv://localhost/", false},
        {"qv_task_add ", "main", "qv://localhost/", false},
        {"no_such_command", "main", "qv://localhost/", false},
        {"event.listen", "main", "http://127.0.0.1:28789/chat", true},
        {"event.listen", "quorvane-chat", "qv://localhost/", true},
        {"event.listen", "quorvane-chat", "http://127.0.0.1:28789/chat", false},
        {"clipboard_write_text", "main", "qv://localhost/", true},
        {"clipboard_write_text", "main", "http://127.0.0.1:28789/chat", false},
        {"clipboard_write_text", "quorvane-chat", "qv://localhost/", false},
    };
    for (const auto& c : cases) {
        auto got = check_access(c.command, c.window, c.url);
        EXPECT_EQ(got.has_value(), c.allowed) << c.command << " / " << c.window << " / " << c.url;
        // The refusal has one wording whether the command, the window or the address was at fault,
        // and it repeats the command name exactly as given.
        if (!got) {
            EXPECT_EQ(got.error().message, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

// The origin keeps scheme, host and port and drops path and query. An address without a host, such
// as about:blank, gives an empty string.
TEST(AccessCheck, OriginOfAnAddress)
{
    EXPECT_EQ(origin_of("qv://localhost/index.html"), "qv://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:28789/chat?x=1"), "http://127.0.0.1:28789");
    EXPECT_EQ(origin_of("about:blank"), "");
}

// Compares three separately obtained lists of names. Manifest and access table are each compared
// with the dispatcher in both directions, which also makes them equal to each other.
TEST(PermissionManifest, ManifestAccessTableAndDispatcherHoldTheSameNames)
{
    std::set<std::string> manifest, table, dispatcher;
    for (const auto& [id, p] : permission_manifest().permissions)
        for (const auto& c : p.commands_allowed)
            manifest.insert(c);
    // The access table holds shell operations beside the application commands. They are left out
    // here because the other two lists are about application commands.
    for (const auto& [name, grants] : access_table())
        if (std::ranges::find(shell_operations(), name) == shell_operations().end())
            table.insert(name);
    for (const auto& name : qv::dispatch::command_name_list())
        dispatcher.insert(name);
    // Gives the names in a that b lacks, as text, so a failed comparison prints the names
    // themselves. Swapping the arguments finds the extras on the other side.
    auto missing = [](const std::set<std::string>& a, const std::set<std::string>& b) {
        std::string out;
        for (const auto& n : a)
            if (!b.contains(n))
                out += n + " ";
        return out;
    };
    EXPECT_EQ(missing(manifest, dispatcher), "") << "in the manifest, not in the dispatcher";
    EXPECT_EQ(missing(dispatcher, manifest), "") << "in the dispatcher, not in the manifest";
    EXPECT_EQ(missing(table, dispatcher), "") << "in the access table, not in the dispatcher";
    EXPECT_EQ(missing(dispatcher, table), "") << "in the dispatcher, not in the access table";
}

// Checks the manifest of each shell family by its counts, then a few entries by name.
TEST(ShellFamilies, ManifestsHoldEveryOperationWithTheirDefaultSets)
{
    const auto& manifests = family_manifests();
    struct Expected {
        const char* key;
        size_t operations;
        size_t defaults;
    };
    // Each row is key, operations, defaults. An operation has an allow and a deny entry, so
    // core:window with 78 operations must hold 156 permissions, 28 of them in its default set.
    const Expected families[] = {
        {"core:app", 15, 8},    {"core:event", 4, 4},  {"core:image", 5, 5},        {"core:menu", 22, 22},
        {"core:path", 8, 8},    {"core:resources", 1, 1}, {"core:tray", 12, 12},     {"core:webview", 18, 4},
        {"core:window", 78, 28}, {"clipboard", 6, 0},  {"child-process", 5, 1},      {"process", 2, 2},
        {"updater", 4, 4},
    };
    // The extra manifest is "core", which has no row because its default set, checked below, names
    // the default sets of the nine core:* families instead of single permissions.
    ASSERT_EQ(manifests.size(), std::size(families) + 1);
    // Shared across the families, so an operation allowed by two identifiers fails even when they
    // are in different manifests.
    std::set<std::string> every_op;
    for (const auto& f : families) {
        const auto& m = manifests.at(f.key);
        EXPECT_EQ(m.permissions.size(), 2 * f.operations) << f.key;
        EXPECT_EQ(m.default_set.size(), f.defaults) << f.key;
        for (const auto& [id, p] : m.permissions) {
            EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
            for (const auto& c : p.commands_allowed)
                EXPECT_TRUE(every_op.insert(c).second) << "twice: " << c;
        }
    }
    EXPECT_EQ(manifests.at("core").default_set,
              (std::vector<std::string> {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                                         "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                                         "core:tray:default"}));
    EXPECT_EQ(manifests.at("clipboard").permissions.at("allow-write-text").commands_allowed,
              std::vector<std::string> {"clipboard_write_text"});
    EXPECT_EQ(manifests.at("child-process").default_set, std::vector<std::string> {"allow-open"});
    EXPECT_EQ(manifests.at("core:window").permissions.at("deny-set-title").commands_denied,
              std::vector<std::string> {"window.set_title"});
}

// Sorts the shell operations by their number of grants: three for those open to gateway pages and
// the chat window, one for those kept to own pages of the main window.
TEST(AccessTable, ShellOperationsByShape)
{
    const auto& table = access_table();
    int defaults = 0;
    std::vector<std::string> own_only;
    for (auto op : shell_operations()) {
        auto it = table.find(op);
        ASSERT_NE(it, table.end()) << op;
        // Both gateway names are one page kind: gateway and own pages of the main window, own pages of the chat window.
        if (it->second.size() == 3) {
            ++defaults;
            EXPECT_EQ(it->second.back().window_label, "quorvane-chat") << op;
        } else {
            ASSERT_EQ(it->second.size(), 1u) << op;
            EXPECT_EQ(it->second[0].origin, PageKind::Own);
            EXPECT_EQ(it->second[0].window_label, "main");
            own_only.push_back(std::string(op));
        }
    }
    // 92 is also the sum of the core:* defaults in the families test: 8 + 4 + 5 + 22 + 8 + 1 + 12
    // + 4 + 28.
    EXPECT_EQ(defaults, 92);
    // Compared as a vector, so the order of shell_operations() counts too.
    EXPECT_EQ(own_only, (std::vector<std::string> {"clipboard_write_text", "process.exit", "process.restart", "child_process.execute",
                                                   "updater.check", "updater.download", "updater.install",
                                                   "updater.download_and_install"}));
    EXPECT_EQ(table.at("child_process.execute")[0].scope_id, LAUNCHER_SCOPE_ID);
    // Being in a manifest does not put an operation in the table. child_process.open is even in
    // its family's default set and still has no entry here, so check_access refuses it.
    for (auto op : {"window.set_title", "window.close", "webview.create_webview", "clipboard_read_text", "child_process.spawn",
                    "child_process.open", "child_process.kill", "app.app_hide"})
        EXPECT_FALSE(table.contains(op)) << op;

    const auto& scopes = command_scopes();
    ASSERT_EQ(scopes.size(), 1u);
    const auto& launcher = scopes.at(LAUNCHER_SCOPE_ID);
    EXPECT_TRUE(launcher.denied.empty());
    ASSERT_EQ(launcher.allowed.size(), 1u);
    EXPECT_EQ(launcher.allowed[0]["sidecar"], true);
    // Both sides are JSON values, so spacing in the text does not matter, but the order of the
    // arguments does.
    EXPECT_EQ(launcher.allowed[0]["args"], qv::Json::parse(R"(["--gateway-port", {"validator": "^[0-9]{4,5}$"}])"));
}

// Applies the two grant shapes to real addresses and adds operations with no grant at all, such as
// window.set_size, which is refused even to an own page of the main window.
TEST(AccessCheck, ShellOperationsByOriginAndWindow)
{
    struct Case {
        const char* op;
        const char* window;
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"window.inner_size", "main", "http://127.0.0.1:28789/chat", true},
        {"window.title", "quorvane-chat", "qv://localhost/", true},
        {"menu.popup", "main", "http://localhost:28789/", true},
        {"updater.check", "main", "qv://localhost/", true},
        {"updater.check", "main", "http://127.0.0.1:28789/chat", false},
        {"updater.download_and_install", "quorvane-chat", "qv://localhost/", false},
        {"window.set_size", "main", "qv://localhost/", false},
        {"process.restart", "main", "qv://localhost/", true},
        {"process.restart", "main", "http://127.0.0.1:28789/chat", false},
        {"process.exit", "quorvane-chat", "qv://localhost/", false},
        {"child_process.execute", "main", "qv://localhost/", true},
        {"child_process.execute", "main", "http://127.0.0.1:28789/chat", false},
        {"child_process.open", "main", "qv://localhost/", false},
        {"clipboard_read_text", "main", "qv://localhost/", false},
        {"window.title", "main", "http://127.0.0.1:28790/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_access(c.op, c.window, c.url).has_value(), c.allowed) << c.op << " / " << c.window << " / " << c.url;
    // Beyond yes or no, matched_grants returns the grants that applied. The scope id in the grant
    // is the kind of value apply_execute_scope takes to limit what may run.
    auto grants = matched_grants("child_process.execute", "main", "qv://localhost/index.html");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].scope_id, LAUNCHER_SCOPE_ID);
}
