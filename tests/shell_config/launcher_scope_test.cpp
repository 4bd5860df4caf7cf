/*
 * Runs a table of requests through apply_execute_scope with the launcher's scope id and checks
 * which may run, and with which arguments. The port must be four or five ASCII digits; the
 * argument before it is replaced and anything after it is dropped. The last checks cover a call
 * that holds no scope id and the exact text of a refusal.
 */
#include "shell_config/launcher_scope.h"

#include <gtest/gtest.h>

#include "shell_config/permissions.h"

using namespace qv::shell_config;

namespace {
const uint64_t LAUNCHER[] = {LAUNCHER_SCOPE_ID};
}

TEST(LauncherScope, OnlyTheLauncherWithAFourOrFiveDigitPort)
{
    struct Case {
        std::string program;
        bool sidecar;
        std::vector<std::string> args;
        // The arguments that would run, or nothing when refused.
        std::optional<std::vector<std::string>> runs;
    };
    const std::string L = "binaries/quorvane-launcher";
    // What runs can differ from what was asked: {"--bind", "28789"} comes out as
    // {"--gateway-port", "28789"}, so only the port is taken from the caller. A sign, a trailing
    // space, a letter or full-width digits in it refuse the request.
    const Case cases[] = {
        {L, true, {"--gateway-port", "28789"}, {{"--gateway-port", "28789"}}},
        {L, true, {"--gateway-port", "1024"}, {{"--gateway-port", "1024"}}},
        {L + ".exe", true, {"--gateway-port", "1024"}, std::nullopt}, // meets the bundle list, not the entry
        {L, true, {"--bind", "28789"}, {{"--gateway-port", "28789"}}},
        {L, true, {"--gateway-port", "28789", "--bind", "lan"}, {{"--gateway-port", "28789"}}},
        {L, true, {"--gateway-port", "287"}, std::nullopt},
        {L, true, {"--gateway-port", "287890"}, std::nullopt},
        {L, true, {"--gateway-port", "+2878"}, std::nullopt},
        {L, true, {"--gateway-port", "2878 "}, std::nullopt},
        {L, true, {"--gateway-port", "2878a"}, std::nullopt},
        {L, true, {"--gateway-port", "２８７８"}, std::nullopt},
        {L, true, {"--gateway-port"}, std::nullopt},
        {L, true, {}, std::nullopt},
        {L, false, {"--gateway-port", "28789"}, std::nullopt},
        {"quorvane-launcher", true, {"--gateway-port", "28789"}, std::nullopt},
        {"/bin/sh", false, {"-c", "true"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = apply_execute_scope(LAUNCHER, {c.program, c.sidecar, c.args});
        // A mismatch ends the test here, so *c.runs below is read only when it holds a value. The
        // empty() check keeps back() off the case without arguments.
        ASSERT_EQ(got.has_value(), c.runs.has_value()) << c.program << " " << (c.args.empty() ? "" : c.args.back());
        if (got) {
            EXPECT_EQ(got->program, L);
            EXPECT_TRUE(got->sidecar);
            EXPECT_EQ(got->args, *c.runs);
        }
    }
    // Without the grant's scope nothing may run.
    EXPECT_FALSE(apply_execute_scope({}, {L, true, {"--gateway-port", "28789"}}));
    // Positions in the message count from zero, so the port is argument 1.
    auto refused = apply_execute_scope(LAUNCHER, {L, true, {"--gateway-port", "1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "scoped command argument at position 1 was found, but failed regex validation ^[0-9]{4,5}$");
}
