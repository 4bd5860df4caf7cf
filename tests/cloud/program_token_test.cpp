// The program builds its cloud client once; a sign-in and a sign-out after that reach every
// subsystem's next request, because the client asks for the token at each one.

#include <gtest/gtest.h>

#include "application/services.h"
#include "application/wiring.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "shell/headless_shell.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using qv::testing::FakeCloud;

class ProgramToken : public ::testing::Test {
protected:
    testing::TempHome home;
    FakeCloud cloud;
    shell::HeadlessShell shell;
    std::unique_ptr<application::Program> program;

    void SetUp() override
    {
        for (auto name : { "VORA_API_KEY", "VORA_URL", "BRENMOOR_VORA_URL" })
            env::unset(name);
        env::set("VORA_BASE", cloud.base_url() + "/");
        env::set("VORA_API_URL", cloud.base_url());
        ::testing::internal::CaptureStderr();
        program = std::make_unique<application::Program>(shell, std::make_shared<credential_store::MemoryStore>(),
                                                         application::unbuilt_services());
    }
    void TearDown() override
    {
        (void)::testing::internal::GetCapturedStderr();
        shell.set_command_handler({});
        for (auto name : { "VORA_BASE", "VORA_API_URL", "VORA_API_KEY", "QV_USER_TIER" })
            env::unset(name);
    }
    // The answer, or "error: " and the error's text (its message for an error record).
    std::string call(const std::string& command, Json args = Json::object())
    {
        auto o = shell.invoke("main", shell.app_page_url(), command, std::move(args)).get();
        if (o)
            return dump_compact(OrderedJson(*o));
        const auto& e = o.error();
        return "error: " + (e.is_string() ? e.get<std::string>() : e.value("message", e.dump()));
    }
};

TEST_F(ProgramToken, SignInAndOutReachTheNextRequestOfEverySubsystem)
{
    const std::string login = "no VORA session token: not logged in. Sign in from the Tasks page first.";
    struct Case {
        std::string command;
        std::string path;
        std::string signed_out;
    } cases[] = {
        { "qv_calendar_list_calendars", "/v1/calendars/calendars", "error: not logged in" },
        { "qv_get_tier", "/v1/auth/me", "error: not logged in" },
        { "qv_list_installed_modules", "/v1/modules/installed", "error: not logged in" },
        { "qv_agent_task_list", "/v1/agent-tasks", "error: " + login },
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command), c.signed_out) << c.command;
    EXPECT_TRUE(cloud.requests().empty());

    auto signed_in = call("vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
    ASSERT_NE(signed_in.find(FakeCloud::DEFAULT_TOKEN), std::string::npos) << signed_in;
    for (const auto& c : cases) {
        auto answer = call(c.command);
        EXPECT_FALSE(answer.starts_with("error: ")) << c.command << ": " << answer;
        auto seen = cloud.requests("GET", c.path);
        ASSERT_EQ(seen.size(), 1u) << c.command;
        EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN) << c.command;
    }

    call("vora_logout");
    cloud.clear_requests();
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command), c.signed_out) << c.command;
    EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace qv
