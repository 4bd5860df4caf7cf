// The module commands through the program's own dispatcher, as a page calls them.
#include "modules/modules.h"

#include <csignal>
#include <fstream>
#include <future>

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "application/wiring.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "modules/registry.h"
#include "module_fixtures.h"
#include "shell/headless_shell.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::modules {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using testing::modules::fixtures;

// Kills the children of this process that run `program` (a hung module's process).
int kill_children_running(const std::string& program)
{
    int killed = 0;
    DIR* proc = ::opendir("/proc");
    while (auto* e = proc ? ::readdir(proc) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream stat(fmt::format("/proc/{}/stat", e->d_name));
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != ::getpid())
            continue;
        std::error_code ec;
        auto exe = stdfs::read_symlink(fmt::format("/proc/{}/exe", e->d_name), ec);
        if (!ec && exe.filename() == program && ::kill(std::atoi(e->d_name), SIGKILL) == 0)
            ++killed;
    }
    if (proc)
        ::closedir(proc);
    return killed;
}

class ModuleCommands : public ::testing::Test {
protected:
    ModuleCommands()
    {
        env::unset("XDG_DATA_HOME");
        ::testing::internal::CaptureStderr();
        program = std::make_unique<application::Program>(shell, std::make_shared<credential_store::MemoryStore>());
        (void)::testing::internal::GetCapturedStderr();
    }
    ~ModuleCommands() override
    {
        program->stop_commands();
        shell.set_command_handler({});
    }
    std::future<shell::CommandOutcome> start(const std::string& command, Json args = Json::object())
    {
        return shell.invoke("main", shell.app_page_url(), command, std::move(args));
    }
    shell::CommandOutcome call(const std::string& command, Json args = Json::object()) { return start(command, std::move(args)).get(); }
    static std::string error_text(const shell::CommandOutcome& o)
    {
        return o || !o.error().is_string() ? std::string("<not an error text>") : o.error().get<std::string>();
    }
    std::vector<shell::HeadlessShell::EmittedEvent> events_named(const std::string& name)
    {
        std::vector<shell::HeadlessShell::EmittedEvent> out;
        for (auto& e : shell.events())
            if (e.event == name)
                out.push_back(e);
        return out;
    }
    stdfs::path modules_dir() { return *shell.app_data_dir() / "modules"; }

    testing::TempHome home;
    shell::HeadlessShell shell;
    std::unique_ptr<application::Program> program;
};

TEST_F(ModuleCommands, InstallListCallUninstall)
{
    ::testing::internal::CaptureStderr();
    auto installed = call("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } });
    auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(installed) << installed.error().dump();
    EXPECT_EQ((*installed)["install_dir"], (modules_dir() / "sample-echo").string());
    EXPECT_NE(err.find("[quorvane] module installed: sample-echo v1.0.0 (1 hooks activated)\n"), std::string::npos) << err;
    auto ev = events_named("qv:module-installed");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, (Json { { "id", "sample-echo" }, { "name", "Sample Echo" }, { "version", "1.0.0" }, { "hooks", { "#sample-button" } } }));

    auto list = call("qv_module_list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["id"], "sample-echo");
    EXPECT_EQ((*list)[0].begin().key(), "id");

    auto echoed = call("qv_module_call", Json { { "command", "sample_echo" }, { "params", { { "text", "hi" } } } });
    ASSERT_TRUE(echoed) << echoed.error().dump();
    EXPECT_EQ((*echoed)["request"], R"({"action":"echo","params":{"text":"hi"}})");
    EXPECT_EQ(error_text(call("qv_module_call", Json { { "command", "nope" }, { "params", nullptr } })), "module 'nope' is not installed");
    EXPECT_EQ(error_text(call("qv_module_call", Json { { "command", "sample_exit3" }, { "params", nullptr } })),
              "module sidecar spawn failed: sidecar exited with status exit status: 3: boom");

    EXPECT_EQ(error_text(call("qv_module_uninstall", Json { { "id", "ghost" } })), "uninstall failed: module 'ghost' is not installed");
    EXPECT_TRUE(events_named("qv:module-uninstalled").empty());
    ::testing::internal::CaptureStderr();
    auto removed = call("qv_module_uninstall", Json { { "id", "sample-echo" } });
    err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->is_null());
    EXPECT_NE(err.find("[quorvane] module uninstalled: sample-echo (1 hooks dormant)"), std::string::npos);
    ev = events_named("qv:module-uninstalled");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, (Json { { "id", "sample-echo" }, { "hooks", { "#sample-button" } } }));
    EXPECT_TRUE(call("qv_module_list")->empty());

    // A folder the registry does not hold is removed, with no hooks to put to sleep.
    stdfs::create_directories(modules_dir() / "stray");
    ASSERT_TRUE(call("qv_module_uninstall", Json { { "id", "stray" } }));
    EXPECT_EQ(events_named("qv:module-uninstalled").back().payload, (Json { { "id", "stray" }, { "hooks", Json::array() } }));
    EXPECT_FALSE(stdfs::exists(modules_dir() / "stray"));

    EXPECT_EQ(error_text(call("qv_module_install_url", Json { { "id", "Bad" }, { "url", "https://127.0.0.1:1/x.tar.gz" } })),
              "install from URL failed: module manifest invalid: unsafe module id: Bad");
    EXPECT_EQ(error_text(call("qv_module_install_local", Json { { "sourcePath", "/nonexistent" } })),
              "install failed: module manifest invalid: source dir does not exist: /nonexistent");
    EXPECT_EQ(error_text(call("qv_module_call", Json { { "command", "x" } })),
              "invalid args `params` for command `qv_module_call`: command qv_module_call missing required key params");
}

TEST_F(ModuleCommands, AHungModuleOrAStalledDownloadHoldsNoOtherCommand)
{
    ASSERT_TRUE(call("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } }));
    auto hung = start("qv_module_call", Json { { "command", "sample_hang" }, { "params", nullptr } });
    testing::FakeCloud cloud(testing::FakeCloud::Options { .tls = false, .defaults = false });
    cloud.on("GET", "/slow.tar.gz", testing::Reply::hang());
    auto stalled = start("qv_module_install_url", Json { { "id", "sample-noread" }, { "url", cloud.base_url() + "/slow.tar.gz" } });
    ASSERT_TRUE(cloud.wait_for("GET", "/slow.tar.gz"));

    // Everything else answers meanwhile.
    auto list = start("qv_module_list");
    ASSERT_EQ(list.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(list.get()->size(), 1u);
    auto local = start("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-noread").string() } });
    ASSERT_EQ(local.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(local.get());
    auto echo = start("qv_module_call", Json { { "command", "sample_echo" }, { "params", nullptr } });
    ASSERT_EQ(echo.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(echo.get());
    EXPECT_EQ(hung.wait_for(0s), std::future_status::timeout);

    for (int i = 0; i < 100 && kill_children_running("sample-module") == 0; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(hung.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(error_text(hung.get()), "module sidecar spawn failed: sidecar exited with status signal: 9 (SIGKILL): ");
    cloud.stop();
    ASSERT_EQ(stalled.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(error_text(stalled.get()).starts_with("install from URL failed: module download failed: "));
}

TEST_F(ModuleCommands, ExitEndsAModuleProgramStillRunning)
{
    ASSERT_TRUE(call("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } }));
    auto hung = start("qv_module_call", Json { { "command", "sample_hang" }, { "params", nullptr } });
    EXPECT_EQ(hung.wait_for(300ms), std::future_status::timeout);
    shell.request_exit(0);
    shell.wait_for_exit(10s);
    shell.drain();
    ASSERT_EQ(hung.wait_for(10s), std::future_status::ready);
}

TEST_F(ModuleCommands, ASignedInSessionLeavesNoTokenInAModulesEnvironment)
{
    // What a login and the agent programs put in the environment, and a restored provider key.
    const std::vector<std::pair<std::string, std::string>> secrets {
        { "VORA_API_KEY", "jwt-session-a1b2c3" }, { "VORA_JWT", "jwt-worker-d4e5" }, { "QV_AGENT_RUNNER_JWT", "jwt-runner-f6" },
        { "ANTHROPIC_API_KEY", "byok-anthropic-77" },
    };
    for (const auto& [k, v] : secrets)
        env::set(k, v);
    ASSERT_TRUE(call("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } }));
    auto dumped = call("qv_module_call", Json { { "command", "sample_env" }, { "params", Json::object() } });
    for (const auto& [k, v] : secrets)
        env::unset(k);
    ASSERT_TRUE(dumped) << dumped.error().dump();
    ASSERT_GT(dumped->size(), 0u);
    auto text = dump_compact(OrderedJson(*dumped));
    for (const auto& [k, v] : secrets) {
        EXPECT_EQ(text.find(v), std::string::npos) << k;
        EXPECT_EQ(text.find("\"" + k + "="), std::string::npos) << k;
    }
    EXPECT_NE(text.find("HOME="), std::string::npos);
}

TEST_F(ModuleCommands, StartUpDiscoveryFillsTheRegistry)
{
    auto data = *shell.app_data_dir();
    ASSERT_TRUE(call("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } }));
    auto resources = home / "resources";
    stdfs::create_directories(resources / "modules");
    stdfs::copy(fixtures() / "sample-noread", resources / "modules" / "sample-noread", stdfs::copy_options::recursive);
    env::set("QV_RESOURCES_DIR", resources.string());
    ::testing::internal::CaptureStderr();
    program->feature<ModulesFeature>().discover(shell, data);
    auto err = ::testing::internal::GetCapturedStderr();
    env::unset("QV_RESOURCES_DIR");
    EXPECT_NE(err.find(fmt::format("[quorvane] modules: discovered 1 from {}\n", (data / "modules").string())), std::string::npos) << err;
    EXPECT_NE(err.find("[modules] bundled discovery: +1 new, 0 already user-installed (total now 2)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[quorvane] modules: after bundled discovery, 2 total\n"), std::string::npos) << err;
    EXPECT_EQ(call("qv_module_list")->size(), 2u);
    EXPECT_EQ(program->feature<ModulesFeature>().current_registry()->len(), 2u);
}

} // namespace
} // namespace qv::modules
