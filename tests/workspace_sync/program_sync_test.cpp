// The note sync in the real program (qv-dispatch --setup) against the fake cloud: started
// signed out, it picks up the token of a sign-in made afterwards, acknowledges a phone's note
// with it, and stops polling at the sign-out.

#include <thread>

#include <gtest/gtest.h>

#include "core/env.h"
#include "support/dispatch_driver.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::workspace_sync {
namespace {

    using namespace std::chrono_literals;
    using qv::testing::FakeCloud;

    constexpr const char* POLL = "/v1/users/me/workspace/poll";

    TEST(NoteSyncInTheProgram, FollowsTheSignInAndStopsAtTheSignOut)
    {
        FakeCloud cloud;
        qv::testing::TempDir home;
        // A phone's task, waiting in a note before this desktop ever signed in.
        cloud.set_note_subkey("phone-task", "request", { { "title", "Call the dentist" }, { "kind", "reminder" } });
        cloud.add_workspace_event("phone-task", "request");

        qv::testing::DispatchDriver driver(
            { "HOME=" + home.path().string(), "PATH=" + env::get("PATH").value_or("/usr/bin:/bin"),
                "XDG_DATA_HOME=" + (home / "data").string(), "VORA_BASE=" + cloud.base_url(),
                "VORA_API_URL=" + cloud.base_url() },
            { "--setup" });
        auto status = driver.call("qv_workspace_status");
        ASSERT_TRUE(status.contains("ok")) << status.dump() << driver.stderr_text();
        EXPECT_EQ(status["ok"]["running"], true);
        EXPECT_TRUE(cloud.requests("GET", POLL).empty());

        auto login = driver.call(
            "vora_login", { { "email", "user@example.com" }, { "password", "pw" }, { "remember", false } });
        ASSERT_TRUE(login.contains("ok")) << login.dump() << driver.stderr_text();
        auto poll = cloud.wait_for("GET", POLL, 30s);
        ASSERT_TRUE(poll) << "no poll after the sign-in\n" << driver.stderr_text();
        EXPECT_EQ(poll->header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN);
        auto acknowledged = [&] { return cloud.note_subkeys("phone-task").contains("result"); };
        for (auto until = std::chrono::steady_clock::now() + 20s;
             !acknowledged() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(acknowledged()) << cloud.note_subkeys("phone-task").dump() << driver.stderr_text();
        EXPECT_EQ(cloud.note_subkeys("phone-task")["result"]["summary"], "Acknowledged: Call the dentist (reminder)");
        EXPECT_EQ(driver.call("qv_workspace_status")["ok"]["tasks_processed"], 1);

        auto logout = driver.call("vora_logout");
        ASSERT_TRUE(logout.contains("ok")) << logout.dump();
        // The poll in flight at the sign-out ends within the fake cloud's hold; none follows it.
        std::this_thread::sleep_for(1500ms);
        auto polls = cloud.requests("GET", POLL).size();
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(cloud.requests("GET", POLL).size(), polls) << "still polling after the sign-out";

        auto ended = driver.finish();
        ASSERT_TRUE(ended) << driver.stderr_text();
        EXPECT_TRUE(ended->success());
    }

} // namespace
} // namespace qv::workspace_sync
