// The module commands in the real command driver program: start-up discovery of the user's and
// the resources' modules, and a whole signed-in session whose module sees no cloud token.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell_config/shell_config.h"
#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "module_fixtures.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::modules {
namespace {

namespace stdfs = std::filesystem;
using testing::modules::fixtures;

struct Run {
    std::vector<Json> answers;
    std::string err;
};

Run run_driver(const std::vector<std::string>& args, const std::string& input, const stdfs::path& home,
               std::map<std::string, std::string> extra = {})
{
    extra["HOME"] = home.string();
    extra["QV_RESOURCES_DIR"] = (home / "resources").string();
    proc::SpawnOptions options;
    options.program = testing::program("qv-dispatch").string();
    options.args = args;
    options.env = env::child_environment(extra, { "XDG_DATA_HOME", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "QV_PAIRING_BIND" });
    options.stdin_mode = proc::Stdio::Pipe;
    auto out = proc::run_capture(std::move(options), std::chrono::seconds(120), input);
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    Run run;
    if (!out)
        return run;
    run.err = out->stderr_text;
    size_t start = 0;
    while (start < out->stdout_text.size()) {
        auto nl = out->stdout_text.find('\n', start);
        auto line = out->stdout_text.substr(start, nl - start);
        if (auto j = parse_json(line))
            run.answers.push_back(*j);
        start = nl == std::string::npos ? out->stdout_text.size() : nl + 1;
    }
    return run;
}

std::string line(const std::string& cmd, const Json& args) { return Json { { "cmd", cmd }, { "args", args } }.dump() + "\n"; }

TEST(ModulesInTheProgram, StartUpDiscoversUserAndBundledModules)
{
    testing::TempDir home;
    auto data_modules = home / ".local" / "share" / std::string(shell_config::IDENTIFIER) / "modules";
    stdfs::create_directories(data_modules);
    stdfs::copy(fixtures() / "sample-echo", data_modules / "sample-echo", stdfs::copy_options::recursive);
    stdfs::create_directories(home / "resources" / "modules");
    stdfs::copy(fixtures() / "sample-noread", home / "resources" / "modules" / "sample-noread", stdfs::copy_options::recursive);
    // Left by an install that was cut short: never registered.
    stdfs::copy(fixtures() / "sample-echo", data_modules / "sample-echo.tmp-0000", stdfs::copy_options::recursive);

    auto run = run_driver({ "--setup" },
                          line("qv_module_list", Json::object())
                              + line("qv_module_call", Json { { "command", "sample_echo" }, { "params", { { "n", 1 } } } })
                              + line("qv_module_uninstall", Json { { "id", "sample-noread" } })
                              + line("qv_module_uninstall", Json { { "id", "sample-echo" } }) + line("qv_module_list", Json::object()),
                          home.path());
    EXPECT_NE(run.err.find(fmt::format("[modules] discovered: id=sample-echo version=1.0.0 path={}\n", (data_modules / "sample-echo").string())),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(fmt::format("[quorvane] modules: discovered 1 from {}\n", data_modules.string())), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[quorvane] modules: after bundled discovery, 2 total\n"), std::string::npos) << run.err;
    ASSERT_EQ(run.answers.size(), 5u) << run.err;
    EXPECT_EQ(run.answers[0]["ok"].size(), 2u);
    EXPECT_EQ(run.answers[1]["ok"]["params"]["n"], 1);
    // A module of the resources only is not the user's to remove.
    EXPECT_EQ(run.answers[2]["err"], "uninstall failed: module 'sample-noread' is not installed");
    EXPECT_TRUE(run.answers[3]["ok"].is_null());
    EXPECT_EQ(run.answers[4]["ok"].size(), 1u);
    EXPECT_FALSE(stdfs::exists(data_modules / "sample-echo.tmp-0000"));
}

TEST(ModulesInTheProgram, ASignedInSessionsModuleFindsNoCloudToken)
{
    testing::TempDir home;
    const std::string token = "eyJ.session-token.5f1c2a9e";
    auto run = run_driver({},
                          line("qv_module_install_local", Json { { "sourcePath", (fixtures() / "sample-echo").string() } })
                              + line("qv_module_call", Json { { "command", "sample_env" }, { "params", Json::object() } }),
                          home.path(), { { "VORA_API_KEY", token }, { "QV_AGENT_RUNNER_JWT", "runner-" + token }, { "VORA_JWT", token } });
    ASSERT_EQ(run.answers.size(), 2u) << run.err;
    ASSERT_TRUE(run.answers[1].contains("ok")) << run.answers[1].dump();
    auto dumped = run.answers[1]["ok"].dump();
    EXPECT_EQ(dumped.find("session-token"), std::string::npos);
    EXPECT_EQ(dumped.find("VORA_API_KEY"), std::string::npos);
    EXPECT_NE(dumped.find("HOME="), std::string::npos);
}

} // namespace
} // namespace qv::modules
