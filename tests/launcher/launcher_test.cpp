#include "launcher.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/resources.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv::launcher;
using Kind = LauncherError::Kind;

namespace {

TEST(LauncherArgs, PortValues)
{
    struct Case {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {
        { "1024", 1024 }, { "65535", 65535 }, { "+8080", 8080 }, { "08080", 8080 }, { "28789", 28789 },
        { "1023", {} }, { "65536", {} }, { "-1", {} }, { "+", {} }, { "-", {} }, { "", {} },
        { "123456789012345678901234567890", {} }, { "18446744073709551617", {} }, { "++8080", {} },
        { " 8080", {} }, { "8080 ", {} }, { "0x2000", {} }, { "80.0", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(LauncherArgs, ParseRules)
{
    struct Case {
        std::vector<std::string> argv;
        std::optional<uint16_t> port;
        std::string bind, auth, level;
        bool help = false;
        std::optional<std::string> unknown {};
        std::optional<Kind> error {};
    } cases[] = {
        { { "--gateway-port", "28789" }, 28789, "loopback", "none", "info" },
        { { "--gateway-port", "2000", "--bind", "lan", "--auth", "token", "--log-level", "debug" }, 2000, "lan", "token", "debug" },
        { { "--gateway-port", "2000", "--bind", "anything" }, 2000, "anything", "none", "info" },
        // A flag's value is the next argument, whatever it looks like.
        { { "--gateway-port", "2000", "--bind", "--auth" }, 2000, "--auth", "none", "info" },
        // Given twice: the later value; a trailing value flag falls back to its default.
        { { "--gateway-port", "2000", "--gateway-port", "3000", "--bind", "lan", "--bind" }, 3000, "loopback", "none", "info" },
        { { "--gateway-port", "2000", "--log-level", "" }, 2000, "loopback", "none", "" },
        { { "--gateway-port", "2000", "--auth" }, 2000, "loopback", "none", "info" },
        { { "--gateway-port", "2000", "--log-level" }, 2000, "loopback", "none", "info" },
        { {}, {}, "loopback", "none", "info", false, {}, Kind::MissingPort },
        { { "--gateway-port" }, {}, "loopback", "none", "info", false, {}, Kind::MissingPort },
        { { "--gateway-port", "2000", "--gateway-port" }, 2000, "loopback", "none", "info", false, {}, Kind::MissingPort },
        { { "--gateway-port", "80", "--help" }, {}, "loopback", "none", "info", false, {}, Kind::InvalidPort },
        { { "--help", "--gateway-port", "80" }, {}, "loopback", "none", "info", true },
        { { "--gateway-port", "2000", "-h" }, 2000, "loopback", "none", "info", true },
        { { "--gateway-port=2000" }, {}, "loopback", "none", "info", false, "--gateway-port=2000" },
        { { "--GATEWAY-PORT", "2000" }, {}, "loopback", "none", "info", false, "--GATEWAY-PORT" },
        { { "-h", "x" }, {}, "loopback", "none", "info", true },
        { { "--bind", "lan", "extra" }, {}, "lan", "none", "info", false, "extra" },
        // Not valid text: refused like an unknown argument.
        { { "--bind", "l\xff" }, {}, "loopback", "none", "info", false, "l\xEF\xBF\xBD" },
        { { "\xff" }, {}, "loopback", "none", "info", false, "\xEF\xBF\xBD" },
    };
    for (const auto& c : cases) {
        auto r = parse_args(c.argv);
        std::string where = ::testing::PrintToString(c.argv);
        EXPECT_EQ(r.args.gateway_port, c.port) << where;
        EXPECT_EQ(r.args.bind, c.bind) << where;
        EXPECT_EQ(r.args.auth, c.auth) << where;
        EXPECT_EQ(r.args.log_level, c.level) << where;
        EXPECT_EQ(r.help, c.help) << where;
        EXPECT_EQ(r.unknown, c.unknown) << where;
        EXPECT_EQ(r.error ? std::optional<Kind>(r.error->kind) : std::nullopt, c.error) << where;
    }
}

TEST(LauncherErrors, MessagesAndExitCodes)
{
    struct Case {
        LauncherError error;
        std::string message;
        int exit;
    } cases[] = {
        { { Kind::InvalidPort }, "--gateway-port value is not a valid integer in the range 1024-65535", 1 },
        { { Kind::MissingPort }, "--gateway-port <N> is required", 1 },
        { { Kind::MissingResource, "package.json (with didideza deps)" },
          "bundle is missing required resource: package.json (with didideza deps)", 1 },
        { { Kind::GatewayExited, {}, 3 }, "node didideza exited 3", 3 },
        { { Kind::GatewayExited, {}, 255 }, "node didideza exited 255", 255 },
        { { Kind::GatewayExited, {}, 256 }, "node didideza exited 256", 1 },
        { { Kind::GatewayExited, {}, -2 }, "node didideza exited -2", 1 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.exit_code(), c.exit) << c.message;
    }
}

class LauncherSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto name : { qv::RESOURCES_DIR_ENV, "QV_NODE_BIN", "PATH", "HOME" }) {
            m_saved.emplace_back(name, qv::env::get(name));
            qv::env::unset(name);
        }
    }
    void TearDown() override
    {
        for (auto& [name, value] : m_saved) {
            if (value)
                qv::env::set(name, *value);
            else
                qv::env::unset(name);
        }
    }
    fs::path file(const std::string& rel)
    {
        fs::create_directories((m_tmp / rel).parent_path());
        std::ofstream(m_tmp / rel) << "";
        return m_tmp / rel;
    }
    fs::path dir(const std::string& rel)
    {
        fs::create_directories(m_tmp / rel);
        return m_tmp / rel;
    }

    qv::testing::TempDir m_tmp { "qv-launch" };
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(LauncherSearch, ResourcesDirectoryOrder)
{
    auto exe = m_tmp / "app/bin/quorvane-launcher";
    dir("app/bin");
    EXPECT_EQ(find_resources_dir(exe), std::nullopt);
    EXPECT_EQ(find_resources_dir(std::nullopt), std::nullopt);

    file("resources/quorvane-gateway.mjs"); // an ancestor's resources folder
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "resources");
    dir("app/bin/resources"); // without the script: skipped
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "resources");
    file("app/bin/resources/quorvane-gateway.mjs");
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "app/bin/resources");
    file("app/resources/quorvane-gateway.mjs"); // <exe dir>/../resources comes before <exe dir>/resources
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "app/bin/../resources");
    file("app/bin/quorvane-gateway.mjs"); // beside the executable comes first
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "app/bin");

    // The variable wins when it names an existing folder, whatever it holds.
    auto empty = dir("empty");
    qv::env::set(qv::RESOURCES_DIR_ENV, empty.string());
    EXPECT_EQ(find_resources_dir(exe), empty);
    qv::env::set(qv::RESOURCES_DIR_ENV, (m_tmp / "missing").string());
    EXPECT_EQ(find_resources_dir(exe), m_tmp / "app/bin");
}

TEST_F(LauncherSearch, NodeOrderFollowsResourcesThenVariableThenPath)
{
    auto res = dir("res");
    auto on_path = file("p2/node");
    dir("p1/node"); // a folder named node on PATH is not a node program
    qv::env::set("PATH", (m_tmp / "p1").string() + ":" + (m_tmp / "p2").string());
    EXPECT_EQ(find_node(res), on_path);
    auto from_var = file("elsewhere/my-node");
    qv::env::set("QV_NODE_BIN", from_var.string());
    EXPECT_EQ(find_node(res), from_var);
    auto nested = file("res/node/bin/node"); // res/node is a folder holding bin/node
    EXPECT_EQ(find_node(res), nested);
    fs::remove_all(res / "node");
    auto direct = file("res/node");
    EXPECT_EQ(find_node(res), direct);

    qv::env::unset("QV_NODE_BIN");
    qv::env::set("PATH", (m_tmp / "p1").string());
    fs::remove(direct);
    EXPECT_EQ(find_node(res), std::nullopt);
}

TEST_F(LauncherSearch, GatewayCommandArgumentsAndEnvironment)
{
    qv::env::set("HOME", "/home/someone");
    qv::env::set("DIDIDEZA_STATE_DIR", "inherited, replaced");
    qv::env::set("VORA_API_KEY", "token-for-gateway");
    Args args;
    args.gateway_port = 8080;
    args.bind = "lan";
    auto cmd = gateway_command(args, "/opt/node", "/opt/res");
    qv::env::unset("DIDIDEZA_STATE_DIR");
    qv::env::unset("VORA_API_KEY");
    EXPECT_EQ(cmd.program, "/opt/node");
    EXPECT_EQ(cmd.args, (std::vector<std::string> { "/opt/res/quorvane-gateway.mjs", "gateway", "--port", "8080", "--bind",
                                                    "lan", "--auth", "none", "--allow-unconfigured" }));
    EXPECT_EQ(cmd.cwd, fs::path("/opt/res"));
    auto has = [&](const std::string& entry) {
        return std::find(cmd.env.begin(), cmd.env.end(), entry) != cmd.env.end();
    };
    EXPECT_TRUE(has("DIDIDEZA_STATE_DIR=/home/someone/.quorvane"));
    EXPECT_TRUE(has("DIDIDEZA_CONFIG_PATH=/home/someone/.quorvane/chat.json"));
    EXPECT_TRUE(has("NODE_PATH=/opt/res/node_modules"));
    EXPECT_TRUE(has("DIDIDEZA_NO_AUTO_UPDATE=1"));
    EXPECT_TRUE(has("DIDIDEZA_LOG_LEVEL=info"));
    EXPECT_TRUE(has("VORA_API_KEY=token-for-gateway"));
    EXPECT_FALSE(has("DIDIDEZA_STATE_DIR=inherited, replaced"));

    qv::env::unset("HOME");
    args.log_level = "";
    cmd = gateway_command(args, "/opt/node", "/opt/res");
    EXPECT_TRUE(has("DIDIDEZA_STATE_DIR=quorvane"));
    EXPECT_TRUE(has("DIDIDEZA_CONFIG_PATH=quorvane/chat.json"));
    EXPECT_FALSE(std::any_of(cmd.env.begin(), cmd.env.end(), [](const std::string& e) {
        return e.starts_with("DIDIDEZA_LOG_LEVEL=");
    }));
    qv::env::set("HOME", "/bad\xff");
    EXPECT_EQ(default_didideza_state_dir(), "quorvane");
}

} // namespace
