// A test that cannot run its real part: a skip with its reason on a developer's machine, a
// failed run under CI=true. The test program runs its own child test both ways.

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/process.h"
#include "support/skip.h"

namespace qv::testing {
namespace {

    TEST(CannotRun, IsASkipLocallyAndAFailureUnderCi)
    {
        auto self = proc::current_exe();
        ASSERT_TRUE(self);
        struct Case {
            std::optional<std::string> ci;
            int code;
            std::string verdict;
        } cases[] = {
            { std::nullopt, 0, "[  SKIPPED ] CannotRun.DISABLED_Child" },
            { "false", 0, "[  SKIPPED ] CannotRun.DISABLED_Child" },
            { "true", 1, "[  FAILED  ] CannotRun.DISABLED_Child" },
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.ci.value_or("CI unset"));
            std::map<std::string, std::string> set;
            std::vector<std::string> removed;
            if (c.ci)
                set["CI"] = *c.ci;
            else
                removed.push_back("CI");
            auto out = proc::run_capture(
                { .program = self->string(),
                    .args = { "--gtest_filter=CannotRun.DISABLED_Child", "--gtest_also_run_disabled_tests" },
                    .env = env::child_environment(set, removed) },
                std::chrono::seconds(60));
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(out->status.code, c.code) << out->stdout_text;
            EXPECT_NE(out->stdout_text.find(c.verdict), std::string::npos) << out->stdout_text;
            // The reason is in the report either way.
            EXPECT_NE(out->stdout_text.find("no such part on this machine"), std::string::npos) << out->stdout_text;
        }
    }

    // Run only as the child above.
    TEST(CannotRun, DISABLED_Child)
    {
        QV_SKIP() << "no such part on this machine";
        ADD_FAILURE() << "QV_SKIP did not leave the test";
    }

} // namespace
} // namespace qv::testing
