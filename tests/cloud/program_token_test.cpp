// The program builds its cloud client once; a sign-in and a sign-out after that reach every
// subsystem's next request, because the client asks for the token at each one, also in the
// middle of a background pass.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent_client/times.h"
#include "agent_tick/tick.h"
#include "application/wiring.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "shell/headless_shell.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "workspace_sync/workspace_client.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using qv::testing::FakeCloud;
using qv::testing::RecordedRequest;
using qv::testing::Reply;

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
        program = std::make_unique<application::Program>(shell, std::make_shared<credential_store::MemoryStore>());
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

// The tick's claim is answered after a sign-out: the tick's next request, the task read, is not
// sent with the old token, and the occurrence fails as signed out.
TEST_F(ProgramToken, ASignOutDuringATickIsSeenAtItsNextRequest)
{
    auto signed_in = call("vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
    ASSERT_NE(signed_in.find(FakeCloud::DEFAULT_TOKEN), std::string::npos) << signed_in;
    auto now = agent_client::unix_now(system_clock());
    cloud.on("GET", "/v1/calendars/events",
             Reply::json(200, Json::array({ { { "id", 21 }, { "title", "Standup" }, { "start_at", agent_client::format_utc(now + 180) },
                                              { "agent_task_id", 3 }, { "agent_enabled", true } } })));
    cloud.on("POST", "/v1/agent-runs/claim", [this](const RecordedRequest&) {
        call("vora_logout");
        return Reply::json(200, { { "run_id", 7 } });
    });

    // The program's own client: the account's base URL and token.
    auto outcome = agent_tick::run_tick(qv::testing::account_client(), "qv-dev", { now, 10, 0 });
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->failed, 1u);
    EXPECT_EQ(outcome->errors, std::vector<std::string> { "Standup: task fetch failed: not logged in" });
    auto claims = cloud.requests("POST", "/v1/agent-runs/claim");
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN);
    EXPECT_EQ(cloud.count("GET", "/v1/agent-tasks/3"), 0u);
}

// The note sync's poll names a phone's note, whose fetch is answered after a sign-out: the
// desktop's claim of it, the poll's next request, is not sent.
TEST_F(ProgramToken, ASignOutDuringAPollIsSeenAtItsNextRequest)
{
    auto signed_in = call("vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
    ASSERT_NE(signed_in.find(FakeCloud::DEFAULT_TOKEN), std::string::npos) << signed_in;
    std::mutex mutex;
    std::vector<std::string> lines;
    auto said = [&](std::string_view part) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    auto until = [](const std::function<bool()>& done) {
        for (auto end = std::chrono::steady_clock::now() + 10s; !done() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
        return done();
    };
    // The client the note sync makes for itself.
    cloud::Client note_sync(cloud::Context { .base_url = cloud::note_sync_base_url, .clock = qv::system_clock() });
    auto sync = workspace_sync::WorkspaceClient::with_cursor_dir(note_sync, std::nullopt, { .console = [&](std::string_view l) {
        std::lock_guard lock(mutex);
        lines.emplace_back(l);
    } });
    sync->start();
    ASSERT_TRUE(until([&] { return said("cursor seeded"); }));

    cloud.on("GET", "/v1/users/me/workspace/notes/{id}", [this](const RecordedRequest&) {
        call("vora_logout");
        return Reply::json(200, { { "note_id", "phone-task" },
                                  { "subkeys", { { "request", { { "value", { { "title", "Call" } } }, { "version", 1 } } } } } });
    });
    cloud.add_workspace_event("phone-task", "request");
    EXPECT_TRUE(until([&] { return said("[workspace-sync] claim failed for phone-task: not logged in"); }));
    sync->stop();
    auto fetches = cloud.requests("GET", "/v1/users/me/workspace/notes/phone-task");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN);
    for (const auto& r : cloud.requests())
        EXPECT_NE(r.method, "PUT") << r.path;
}

} // namespace
} // namespace qv
