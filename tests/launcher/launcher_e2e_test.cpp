// Drives the built quorvane-launcher against the stand-in gateway.
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/process.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::proc::Stream;

namespace {

const std::string START = "[quorvane-launcher] quorvane-launcher v1.2.0-di57.43 (build 2026-11-21-0116 UTC)\n";

std::string usage()
{
    return "quorvane-launcher \u2014 boots DidiDeza gateway from bundled resources.\n"
           "\n"
           "Usage:\n"
           "  quorvane-launcher --gateway-port <N> [--bind <mode>] [--auth <mode>] [--log-level <lvl>]\n"
           "\n"
           "Flags:\n"
           "  --gateway-port <N>          Port the gateway will listen on (1024-65535)\n"
           "  --bind  loopback|lan|tailnet  default: loopback\n"
           "  --auth  none|token|password   default: none\n"
           "  --log-level silent|info|debug  default: info\n"
           "\n"
           "Exit codes:\n"
           "  0  clean shutdown (gateway exited 0)\n"
           "  1  launcher-side error (bad args, missing bundle)\n"
           "  N  gateway exit code propagated\n";
}

std::string line(const std::string& text) { return "[quorvane-launcher] " + text + "\n"; }

bool port_free(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

// Lines of a running launcher, with a wait for one that starts with a prefix.
struct Watch {
    std::mutex mutex;
    std::condition_variable cv;
    std::string out, err;

    void add(Stream s, const std::string& l)
    {
        std::lock_guard lock(mutex);
        (s == Stream::Stdout ? out : err) += l + "\n";
        cv.notify_all();
    }
    // The rest of the first line of the stream that starts with `prefix`.
    std::optional<std::string> wait_for(Stream s, const std::string& prefix)
    {
        std::unique_lock lock(mutex);
        std::optional<std::string> found;
        cv.wait_for(lock, 30s, [&] {
            auto hay = "\n" + (s == Stream::Stdout ? out : err);
            auto at = hay.find("\n" + prefix);
            if (at == std::string::npos)
                return false;
            at += 1 + prefix.size();
            found = hay.substr(at, hay.find('\n', at) - at);
            return true;
        });
        return found;
    }
};

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto node = qv::testing::node_program();
        ASSERT_TRUE(node) << "node is needed to run the stand-in gateway";
        m_node = *node;
        // A copy of the program in a folder of our own, so that the search beside the
        // executable sees only what a case puts there.
        fs::create_directories(m_tmp / "app/bin");
        m_launcher = m_tmp / "app/bin/quorvane-launcher";
        fs::copy_file(qv::testing::program("quorvane-launcher"), m_launcher);
        m_res = m_tmp / "res";
        qv::testing::make_gateway_resources(m_res);
        fs::create_directories(m_tmp / "home");
        m_env = {
            "PATH=" + m_node.parent_path().string() + ":/usr/bin:/bin",
            "HOME=" + (m_tmp / "home").string(),
            "QV_RESOURCES_DIR=" + m_res.string(),
        };
    }

    qv::proc::SpawnOptions options(std::vector<std::string> args, const std::vector<std::string>& extra_env = {})
    {
        qv::proc::SpawnOptions o;
        o.program = m_launcher.string();
        o.args = std::move(args);
        std::vector<std::string> env;
        for (const auto& e : m_env) {
            auto name = e.substr(0, e.find('=') + 1);
            bool replaced = std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& x) {
                return x.starts_with(name) || x == name.substr(0, name.size() - 1) + "!";
            });
            if (!replaced)
                env.push_back(e);
        }
        for (const auto& x : extra_env)
            if (!x.ends_with("!")) // "NAME!" removes NAME
                env.push_back(x);
        o.env = env;
        return o;
    }

    qv::proc::Output run(std::vector<std::string> args, const std::vector<std::string>& extra_env = {})
    {
        auto out = qv::proc::run_capture(options(std::move(args), extra_env), 60s);
        EXPECT_TRUE(out) << out.error().message;
        return out ? *out : qv::proc::Output {};
    }

    std::string booting(uint16_t port, const fs::path& node, const fs::path& res)
    {
        return line(fmt::format("booting gateway on port {} (bind=loopback, auth=none)", port)) +
               line(fmt::format("node={} resources={}", node.string(), res.string()));
    }

    qv::testing::TempDir m_tmp { "qv-launcher" };
    fs::path m_node, m_launcher, m_res;
    std::vector<std::string> m_env;
};

TEST_F(Launcher, BadArgumentsPrintTheirErrorAndUsage)
{
    struct Case {
        std::vector<std::string> args;
        std::string after_start;
        int exit;
    } cases[] = {
        { {}, line("--gateway-port <N> is required") + usage(), 1 },
        { { "--gateway-port" }, line("--gateway-port <N> is required") + usage(), 1 },
        { { "--gateway-port", "1023" }, line("--gateway-port value is not a valid integer in the range 1024-65535") + usage(), 1 },
        { { "--gateway-port", "65536" }, line("--gateway-port value is not a valid integer in the range 1024-65535") + usage(), 1 },
        { { "--gateway-port", "80", "--help" }, line("--gateway-port value is not a valid integer in the range 1024-65535") + usage(), 1 },
        { { "--gateway-port=2000" }, line("unknown arg: --gateway-port=2000") + usage(), 1 },
        { { "--help", "--gateway-port", "80" }, usage(), 0 },
        { { "--gateway-port", "2000", "-h" }, usage(), 0 }, // nothing started
    };
    for (const auto& c : cases) {
        auto out = run(c.args);
        auto where = ::testing::PrintToString(c.args);
        EXPECT_EQ(out.stderr_text, START + c.after_start) << where;
        EXPECT_EQ(out.stdout_text, "") << where;
        EXPECT_EQ(out.status.code, c.exit) << where;
    }
}

TEST_F(Launcher, MissingResourcesAreReportedInSearchOrder)
{
    const std::string missing = "[quorvane-launcher] bundle is missing required resource: ";
    auto empty = m_tmp / "empty";
    fs::create_directories(empty);
    auto no_exec = m_tmp / "res-noexec";
    qv::testing::make_gateway_resources(no_exec);
    std::ofstream(no_exec / "node") << "not a program\n";
    fs::permissions(no_exec / "node", fs::perms::owner_read | fs::perms::owner_write);
    auto no_pkg = m_tmp / "res-nopkg";
    qv::testing::make_gateway_resources(no_pkg);
    fs::remove(no_pkg / "package.json");
    auto no_mods = m_tmp / "res-nomods";
    qv::testing::make_gateway_resources(no_mods);
    fs::remove(no_mods / "node_modules");

    struct Case {
        std::vector<std::string> env;
        std::string after_start;
    } cases[] = {
        { { "QV_RESOURCES_DIR!" }, missing + "could not locate resources directory (looked for quorvane-gateway.mjs)\n" },
        { { "QV_RESOURCES_DIR=" + (m_tmp / "missing").string() },
          missing + "could not locate resources directory (looked for quorvane-gateway.mjs)\n" },
        // The folder named by the variable is taken even without the script.
        { { "QV_RESOURCES_DIR=" + empty.string() }, missing + "quorvane-gateway.mjs\n" },
        // node is looked for before the script is checked.
        { { "QV_RESOURCES_DIR=" + empty.string(), "PATH=/nonexistent" },
          missing + "node binary (expected resources/node or resources/node/bin/node, or $PATH for dev)\n" },
        { { "QV_RESOURCES_DIR=" + no_pkg.string() }, missing + "package.json (with didideza deps)\n" },
        { { "QV_RESOURCES_DIR=" + no_mods.string() }, missing + "node_modules/ (didideza dependencies)\n" },
        { { "QV_RESOURCES_DIR=" + no_exec.string() },
          booting(2000, no_exec / "node", no_exec) + line("spawn failed: Permission denied") + missing + "node didideza spawn\n" },
    };
    for (const auto& c : cases) {
        auto out = run({ "--gateway-port", "2000" }, c.env);
        auto where = ::testing::PrintToString(c.env);
        EXPECT_EQ(out.stderr_text, START + c.after_start) << where;
        EXPECT_EQ(out.status.code, 1) << where;
    }
}

TEST_F(Launcher, GatewayExitStatusIsPassedOn)
{
    struct Case {
        std::vector<std::string> env;
        std::string tail;
        int exit;
    } cases[] = {
        { { "QV_STANDIN_EXIT=0" }, "", 0 },
        { { "QV_STANDIN_EXIT=3" }, line("node didideza exited 3"), 3 },
        { { "QV_STANDIN_EXIT=255" }, line("node didideza exited 255"), 255 },
        { { "QV_STANDIN_SIGNAL=SIGKILL" }, line("node didideza exited 1"), 1 },
        { { "QV_STANDIN_SIGNAL=SIGTERM" }, line("node didideza exited 1"), 1 },
    };
    for (auto c : cases) {
        c.env.push_back("QV_STANDIN_STDOUT=out one\nout two");
        c.env.push_back("QV_STANDIN_STDERR=err line");
        auto out = run({ "--gateway-port", "2001" }, c.env);
        auto where = ::testing::PrintToString(c.env);
        EXPECT_EQ(out.status.code, c.exit) << where;
        EXPECT_EQ(out.stdout_text, "out one\nout two\n") << where;
        // start, booting, node, pid, the gateway's own line, then the end.
        auto& err = out.stderr_text;
        auto pid_at = err.find("[quorvane-launcher] node didideza pid=");
        ASSERT_NE(pid_at, std::string::npos) << err;
        EXPECT_EQ(err.substr(0, pid_at), START + booting(2001, m_node, m_res)) << where;
        auto after_pid = err.find('\n', pid_at) + 1;
        EXPECT_EQ(err.substr(after_pid), "err line\n" + c.tail) << where;
    }
}

TEST_F(Launcher, FindsResourcesAndNodeBesideItsExecutable)
{
    // <exe dir>/../resources, with node as resources/node/bin/node.
    auto res = m_tmp / "app/resources";
    qv::testing::make_gateway_resources(res);
    fs::create_directories(res / "node/bin");
    std::ofstream(res / "node/bin/node") << "#!/bin/sh\nexec " << m_node.string() << " \"$@\"\n";
    fs::permissions(res / "node/bin/node", fs::perms::owner_all);
    auto out = run({ "--gateway-port", "2002" }, { "QV_RESOURCES_DIR!", "QV_STANDIN_EXIT=0" });
    auto shown = m_tmp / "app/bin/../resources";
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    EXPECT_TRUE(out.stderr_text.starts_with(START + booting(2002, shown / "node/bin/node", shown))) << out.stderr_text;
}

TEST_F(Launcher, GatewayServesWithItsArgumentVectorAndEnvironment)
{
    struct Case {
        std::vector<std::string> extra_args;
        std::vector<std::string> env;
        std::string state_dir;
        std::optional<std::string> log_level;
    } cases[] = {
        { {}, { "VORA_API_KEY=secret-token", "DIDIDEZA_STATE_DIR=inherited" }, (m_tmp / "home/.quorvane").string(), "info" },
        { { "--log-level", "" }, { "HOME!" }, "quorvane", std::nullopt },
    };
    for (const auto& c : cases) {
        uint16_t port = qv::testing::free_loopback_port();
        std::vector<std::string> args { "--gateway-port", std::to_string(port) };
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        auto watch = std::make_shared<Watch>();
        auto o = options(args, c.env);
        o.on_line = [watch](Stream s, std::string l) { watch->add(s, l); };
        auto child = qv::proc::spawn(std::move(o));
        ASSERT_TRUE(child) << child.error().message;
        ASSERT_TRUE(watch->wait_for(Stream::Stdout, "stand-in gateway listening on 127.0.0.1:")) << watch->err;

        httplib::Client http("127.0.0.1", port);
        auto page = http.Get("/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("stand-in gateway"), std::string::npos);
        auto asset = http.Get("/assets/app.js");
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->status, 200);

        auto report = http.Get("/__env");
        ASSERT_TRUE(report);
        auto j = nlohmann::json::parse(report->body);
        std::vector<std::string> expected_argv { (m_res / "quorvane-gateway.mjs").string(), "gateway", "--port", std::to_string(port),
                                                 "--bind", "loopback", "--auth", "none", "--allow-unconfigured" };
        EXPECT_EQ(j["argv"].get<std::vector<std::string>>(), expected_argv);
        EXPECT_EQ(j["cwd"], m_res.string());
        auto hash = [&](const char* name) { return j["env"].value(name, std::string("<unset>")); };
        EXPECT_EQ(hash("DIDIDEZA_STATE_DIR"), qv::crypto::sha256_hex(c.state_dir));
        EXPECT_EQ(hash("DIDIDEZA_CONFIG_PATH"), qv::crypto::sha256_hex(c.state_dir + "/chat.json"));
        EXPECT_EQ(hash("NODE_PATH"), qv::crypto::sha256_hex((m_res / "node_modules").string()));
        EXPECT_EQ(hash("DIDIDEZA_NO_AUTO_UPDATE"), qv::crypto::sha256_hex("1"));
        EXPECT_EQ(hash("DIDIDEZA_LOG_LEVEL"), c.log_level ? qv::crypto::sha256_hex(*c.log_level) : "<unset>");
        if (c.log_level) { // inherited from the launcher's environment
            EXPECT_EQ(hash("VORA_API_KEY"), qv::crypto::sha256_hex("secret-token"));
        }
        EXPECT_EQ(report->body.find("secret-token"), std::string::npos);

        // The gateway's streams are the launcher's.
        ASSERT_TRUE(http.Get("/__print?stream=stderr&line=said%20late"));
        EXPECT_TRUE(watch->wait_for(Stream::Stderr, "said late"));
        http.Get("/__exit?code=0");
        auto st = (*child)->wait();
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code, 0);
    }
}

TEST_F(Launcher, KilledLauncherTakesTheGatewayWithIt)
{
    uint16_t port = qv::testing::free_loopback_port();
    auto watch = std::make_shared<Watch>();
    auto o = options({ "--gateway-port", std::to_string(port) });
    o.on_line = [watch](Stream s, std::string l) { watch->add(s, l); };
    auto child = qv::proc::spawn(std::move(o));
    ASSERT_TRUE(child);
    auto pid_text = watch->wait_for(Stream::Stderr, "[quorvane-launcher] node didideza pid=");
    ASSERT_TRUE(pid_text) << watch->err;
    pid_t gateway = std::stoi(*pid_text);
    ASSERT_TRUE(watch->wait_for(Stream::Stdout, "stand-in gateway listening on 127.0.0.1:")) << watch->err;
    ASSERT_FALSE(port_free(port));

    ASSERT_EQ(::kill((*child)->pid(), SIGKILL), 0); // the launcher alone, not its group
    auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end && !(process_gone(gateway) && port_free(port)))
        std::this_thread::sleep_for(10ms);
    bool gone = process_gone(gateway);
    EXPECT_TRUE(gone) << "gateway still running";
    if (!gone)
        ::kill(gateway, SIGKILL);
    EXPECT_TRUE(port_free(port)) << "gateway port still taken";
    auto st = (*child)->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGKILL);
}

} // namespace
