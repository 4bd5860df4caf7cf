#include "modules/dispatcher.h"

#include <fstream>

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "core/process.h"
#include "modules/installer.h"
#include "module_fixtures.h"
#include "support/children.h"
#include "support/cloud_client.h"
#include "support/temp_home.h"

namespace qv::modules::dispatcher {
namespace {

namespace stdfs = std::filesystem;
using testing::modules::fixtures;

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installer::install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
        ASSERT_TRUE(installer::install_from_local_dir(modules, reg, fixtures() / "sample-noread"));
    }
    Result<OrderedJson> call(const std::string& command, Json params = Json::object())
    {
        return dispatch(qv::testing::account_client(), reg, command, std::move(params));
    }
    testing::TempDir dir;
    stdfs::path modules = dir / "modules";
    registry::Registry reg;
};

TEST_F(Dispatch, RequestGoesInCompactAndTheResultComesBackInOrder)
{
    auto r = call("sample_echo", Json { { "text", "hi" } });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["request"], R"({"action":"echo","params":{"text":"hi"}})");
    EXPECT_EQ((*r)["params"]["text"], "hi");
    EXPECT_EQ(r->begin().key(), "request");
    EXPECT_EQ(request_text("run", Json { { "text", "hi" } }), R"({"action":"run","params":{"text":"hi"}})");
}

TEST_F(Dispatch, ProgramFaultsBecomeTheirTexts)
{
    const std::string prefix = "module sidecar spawn failed: ";
    struct Case {
        std::string command;
        std::string error; // empty: succeeds
        bool exact = true;
    };
    const std::vector<Case> cases {
        { "sample_fail", prefix + "sidecar returned error: the module said no" },
        { "sample_exit3", prefix + "sidecar exited with status exit status: 3: boom" },
        { "sample_kill", prefix + "sidecar exited with status signal: 9 (SIGKILL): " },
        { "sample_badjson", prefix + "sidecar returned invalid JSON: ", false },
        { "sample_log_then_json", prefix + "sidecar returned invalid JSON: ", false },
        { "sample_no_ok", prefix + "sidecar returned invalid JSON: missing field `ok`. Raw: {\"result\":1}" },
        { "sample_flood", prefix + "sidecar returned invalid JSON: standard output is larger than 16777216 bytes. Raw: xxxx", false },
        { "sample_unknown_command", "module 'sample_unknown_command' is not installed" },
    };
    for (const auto& c : cases) {
        auto r = call(c.command);
        ASSERT_FALSE(r) << c.command;
        if (c.exact)
            EXPECT_EQ(r.error().message, c.error);
        else
            EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message.substr(0, 300);
    }
    EXPECT_TRUE(call("sample_badjson").error().message.ends_with(". Raw: not json at all"));
    EXPECT_TRUE(call("sample_log_then_json").error().message.ends_with(". Raw: starting up\n{\"ok\":true}"));
    EXPECT_LT(call("sample_flood").error().message.size(), 2000u);

    auto quiet = call("sample_null_result");
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->is_null());
    // Megabytes on standard error before the answer: both pipes are drained together.
    auto noisy = call("sample_stderr_flood");
    ASSERT_TRUE(noisy) << noisy.error().message.substr(0, 200);
    EXPECT_EQ(*noisy, "after noise");
    EXPECT_EQ(testing::zombie_children(), 0);
}

TEST(WaitStatus, TextsInTheSystemsWords)
{
    EXPECT_EQ(proc::describe_exit_status(proc::ExitStatus { .code = 3 }), "exit status: 3");
    EXPECT_EQ(proc::describe_exit_status(proc::ExitStatus { .signal = 9 }), "signal: 9 (SIGKILL)");
    EXPECT_EQ(proc::describe_exit_status(proc::ExitStatus { .signal = 11, .core_dumped = true }), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST_F(Dispatch, AProgramThatNeverReadsIsKilledAndReaped)
{
    // The program shuts its input and waits forever; more than a pipe holds is sent, so the
    // write meets the closed end and the program is killed rather than waited for.
    auto r = call("sample_noread", Json { { "blob", std::string(4 << 20, 'b') } });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "module sidecar spawn failed: stdin write: Broken pipe (os error 32)");
    EXPECT_EQ(testing::zombie_children(), 0);
}

TEST_F(Dispatch, ProgramPathIsOnePlainNameUnderBin)
{
    auto m = manifest::parse(R"({"id":"evil","name":"e","version":"1","minQvVersion":"1","binary":{"name":"../../../bin/sh"},
        "commands":[{"tauri":"evil_run","action":"run"}]})");
    ASSERT_TRUE(m);
    reg.register_module(registry::InstalledModule { *m, dir / "bundled" / "evil" });
    EXPECT_EQ(call("evil_run").error().message,
              "module sidecar spawn failed: module 'evil' sidecar not found at " + (dir / "bundled" / "evil" / "bin" / "../../../bin/sh").string());
    // A program link that leads out of the install folder is not started.
    stdfs::create_directories(dir / "bundled" / "evil" / "bin");
    stdfs::create_symlink("../../../../../../../../../../../../bin/sh", dir / "bundled" / "evil" / "bin" / "sh");
    m->binary.name = "sh";
    reg.register_module(registry::InstalledModule { *m, dir / "bundled" / "evil" });
    EXPECT_EQ(call("evil_run").error().message,
              "module sidecar spawn failed: module 'evil' sidecar not found at " + (dir / "bundled" / "evil" / "bin" / "sh").string());
    m->binary.name = "absent";
    reg.register_module(registry::InstalledModule { *m, dir / "bundled" / "evil" });
    EXPECT_EQ(call("evil_run").error().message,
              "module sidecar spawn failed: module 'evil' sidecar not found at " + (dir / "bundled" / "evil" / "bin" / "absent").string());
}

TEST_F(Dispatch, ModuleProgramsSeeNoCloudTokenOrProviderKey)
{
    const std::vector<std::pair<std::string, std::string>> secrets {
        { "VORA_API_KEY", "tok-session-5ec4e7" }, { "VORA_JWT", "tok-worker-77aa" }, { "QV_AGENT_RUNNER_JWT", "tok-runner-9911" },
        { "OPENAI_API_KEY", "sk-provider-abc" }, { "COPIED_TOKEN", "Bearer tok-session-5ec4e7" },
    };
    for (const auto& [k, v] : secrets)
        env::set(k, v);
    env::set("QV_HARMLESS", "kept");
    auto r = call("sample_env");
    for (const auto& [k, v] : secrets)
        env::unset(k);
    env::unset("QV_HARMLESS");
    ASSERT_TRUE(r) << r.error().message;
    auto text = dump_compact(*r);
    for (const auto& [k, v] : secrets)
        EXPECT_EQ(text.find(v.substr(v.find("tok") == std::string::npos ? 0 : v.find("tok"))), std::string::npos) << k;
    EXPECT_NE(text.find("QV_HARMLESS=kept"), std::string::npos);
}

} // namespace
} // namespace qv::modules::dispatcher
