#include "context/permissions.h"

#include "dispatch/command_table.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using namespace qv::context;

TEST(PermissionManifest, OneAllowAndOneDenyPerCommandPlusTheBackToDashboardAlias)
{
    const auto& m = permission_manifest();
    ASSERT_EQ(command_names().size(), 106u);
    EXPECT_EQ(m.permissions.size(), 214u);
    ASSERT_EQ(m.default_set.size(), 107u);
    EXPECT_EQ(m.default_set.front(), "allow-back-to-dashboard");
    EXPECT_EQ(m.default_set[99], "allow-didideza-back-to-dashboard");
    EXPECT_EQ(m.default_set[98], "allow-qv-module-install-url");
    EXPECT_EQ(m.default_set_description, "");
    EXPECT_EQ(m.permissions.begin()->first, "allow-back-to-dashboard");
    EXPECT_EQ(m.permissions.rbegin()->first, "deny-vora-logout");

    std::set<std::string> allowed_by_default;
    for (const auto& id : m.default_set) {
        ASSERT_TRUE(id.starts_with("allow-")) << id;
        const auto& p = m.permissions.at(id);
        ASSERT_EQ(p.commands_allowed.size(), 1u);
        EXPECT_TRUE(p.commands_denied.empty());
        allowed_by_default.insert(p.commands_allowed[0]);
    }
    EXPECT_EQ(allowed_by_default, std::set<std::string>(command_names().begin(), command_names().end()));

    int grants_of_back = 0;
    for (const auto& [id, p] : m.permissions) {
        EXPECT_EQ(id, p.identifier);
        EXPECT_EQ(p.commands_allowed.size() + p.commands_denied.size(), 1u) << id;
        for (const auto& c : p.commands_allowed)
            grants_of_back += c == "didideza_back_to_dashboard";
    }
    EXPECT_EQ(grants_of_back, 2);
    EXPECT_EQ(m.permissions.at("deny-qv-ui-read-image").commands_denied, std::vector<std::string> {"qv_ui_read_image"});
    EXPECT_TRUE(m.permissions.contains("allow-qv-task-add"));
    EXPECT_FALSE(m.permissions.contains("allow-qv_task_add"));
}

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
    EXPECT_EQ(gateway, 12);
    EXPECT_EQ(gateway_commands().size(), 12u);
}

TEST(AccessCheck, DecidesByCommandWindowAndTheCallingDocument)
{
    struct Case {
        const char* command;
        const char* window;
        const char* url;
        bool allowed;
    };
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
        if (!got) {
            EXPECT_EQ(got.error().message, std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

TEST(AccessCheck, OriginOfAnAddress)
{
    EXPECT_EQ(origin_of("qv://localhost/index.html"), "qv://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:28789/chat?x=1"), "http://127.0.0.1:28789");
    EXPECT_EQ(origin_of("about:blank"), "");
}

TEST(PermissionManifest, ManifestAccessTableAndDispatcherHoldTheSameNames)
{
    std::set<std::string> manifest, table, dispatcher;
    for (const auto& [id, p] : permission_manifest().permissions)
        for (const auto& c : p.commands_allowed)
            manifest.insert(c);
    for (const auto& [name, grants] : access_table())
        if (std::ranges::find(shell_operations(), name) == shell_operations().end())
            table.insert(name);
    for (const auto& name : qv::dispatch::command_name_list())
        dispatcher.insert(name);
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
