// The runner's command line and credential lookup.
#include <gtest/gtest.h>

#include "core/env.h"
#include "credential_store/memory_store.h"
#include "runner/runner_credential.h"
#include "runner/runner_options.h"

namespace qv::agent::runner {
namespace {

ParsedCommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(RunnerCommandLine, GoodLines)
{
    struct Case {
        std::vector<std::string> args;
        RunnerOptions want;
    } cases[] = {
        { {}, {} },
        { { "--once", "-v" }, { .once = true, .verbose = true } },
        { { "--tick-seconds", "0" }, { .tick_seconds = 5 } },
        { { "--tick-seconds", "1" }, { .tick_seconds = 5 } },
        { { "--tick-seconds", "5" }, { .tick_seconds = 5 } },
        { { "--tick-seconds", "6" }, { .tick_seconds = 6 } },
        { { "--tick-seconds", "+30" }, { .tick_seconds = 30 } },
        { { "--tick-seconds", "18446744073709551615" }, { .tick_seconds = UINT64_MAX } },
        { { "--lookahead-minutes", "-10", "--backfill-minutes", "+0" }, { .lookahead_minutes = -10, .backfill_minutes = 0 } },
        { { "--backfill-minutes", "-9223372036854775808" }, { .backfill_minutes = INT64_MIN } },
        { { "--tick-seconds", "7", "--tick-seconds", "9" }, { .tick_seconds = 9 } },
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        auto* o = std::get_if<RunnerOptions>(&parsed);
        ASSERT_TRUE(o) << testing::PrintToString(c.args);
        EXPECT_EQ(o->once, c.want.once);
        EXPECT_EQ(o->verbose, c.want.verbose);
        EXPECT_EQ(o->tick_seconds, c.want.tick_seconds);
        EXPECT_EQ(o->lookahead_minutes, c.want.lookahead_minutes);
        EXPECT_EQ(o->backfill_minutes, c.want.backfill_minutes);
    }
}

TEST(RunnerCommandLine, BadLinesAndHelp)
{
    struct Case {
        std::vector<std::string> args;
        std::string message; // "" : help
    } cases[] = {
        { { "--help", "--bogus" }, "" },
        { { "-h" }, "" },
        { { "--bogus", "--help" }, "unknown argument '--bogus'" },
        { { "--tick-seconds=30" }, "unknown argument '--tick-seconds=30'" },
        { { "30" }, "unknown argument '30'" },
        { { "--tick-seconds" }, "--tick-seconds needs a value" },
        { { "--lookahead-minutes" }, "--lookahead-minutes needs a value" },
        { { "--backfill-minutes" }, "--backfill-minutes needs a value" },
        { { "--tick-seconds", "--once" }, "--tick-seconds: bad number '--once'" },
        { { "--tick-seconds", "-5" }, "--tick-seconds: bad number '-5'" },
        { { "--tick-seconds", "5s" }, "--tick-seconds: bad number '5s'" },
        { { "--tick-seconds", "" }, "--tick-seconds: bad number ''" },
        { { "--tick-seconds", " 5" }, "--tick-seconds: bad number ' 5'" },
        { { "--tick-seconds", "18446744073709551616" }, "--tick-seconds: bad number '18446744073709551616'" },
        { { "--backfill-minutes", "-" }, "--backfill-minutes: bad number '-'" },
        { { "--backfill-minutes", "1.5" }, "--backfill-minutes: bad number '1.5'" },
        { { "--lookahead-minutes", "9223372036854775808" }, "--lookahead-minutes: bad number '9223372036854775808'" },
        { { "--lookahead-minutes", "+-1" }, "--lookahead-minutes: bad number '+-1'" },
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        if (c.message.empty()) {
            EXPECT_TRUE(std::holds_alternative<ShowHelp>(parsed)) << testing::PrintToString(c.args);
            continue;
        }
        auto* bad = std::get_if<BadArgument>(&parsed);
        ASSERT_TRUE(bad) << testing::PrintToString(c.args);
        EXPECT_EQ(bad->message, c.message);
    }
}

TEST(RunnerCommandLine, UsageNamesTheCredentialService)
{
    std::string usage = usage_text();
    EXPECT_TRUE(usage.starts_with("qv-agent-runner \u2014 always-on scheduled-agent runner\n\nUsage: qv-agent-runner [options]\n"));
    EXPECT_NE(usage.find("(service com.brenmoor.quorvane, key jwt). It is never written\n"), std::string::npos);
    EXPECT_TRUE(usage.ends_with("to disk and never appears in process arguments.\n"));
}

TEST(RunnerCommandLine, IntervalSaturates)
{
    EXPECT_EQ(tick_interval_ms(5), 5000u);
    EXPECT_EQ(tick_interval_ms(UINT64_MAX / 1000 + 1), UINT64_MAX);
    EXPECT_EQ(tick_interval_ms(UINT64_MAX), UINT64_MAX);
}

TEST(RunnerCredential, StoredForms)
{
    struct Case {
        std::string stored;
        std::optional<std::string> want;
    } cases[] = {
        { R"({"jwt":"  eyTOKEN \n"})", "eyTOKEN" },
        { R"({"jwt":"abc"})", "abc" },
        { R"({"jwt":"  "})", std::nullopt },
        { R"({"jwt":5})", std::nullopt },
        { R"({"other":"eyX"})", std::nullopt },
        { R"("eyJhbGciOi")", std::nullopt },
        { "42", std::nullopt },
        { "  eyJhbGciOi.payload.sig\n", "eyJhbGciOi.payload.sig" },
        { "ey", "ey" },
        { "Bearer eyJhbGciOi", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(jwt_from_stored(c.stored), c.want) << c.stored;
}

class RunnerCredentialSources : public ::testing::Test {
protected:
    void SetUp() override
    {
        env::unset("QV_AGENT_RUNNER_JWT");
        env::unset("VORA_JWT");
    }
    void TearDown() override { env::reset_for_tests(); }
    std::shared_ptr<credential_store::MemoryStore> store = std::make_shared<credential_store::MemoryStore>();
    // The store read after the first one.
    std::shared_ptr<credential_store::MemoryStore> later = std::make_shared<credential_store::MemoryStore>();
    std::vector<StoreFactory> factories() const
    {
        return { [s = store] { return s; }, [s = later] { return s; } };
    }
};

TEST_F(RunnerCredentialSources, EnvironmentFirstThenTheStoresInOrder)
{
    store->poke(CREDENTIAL_SERVICE, CREDENTIAL_USER, R"({"jwt":"eyFromStore"})");
    later->poke(CREDENTIAL_SERVICE, CREDENTIAL_USER, R"({"jwt":"eyFromLater"})");
    env::set("QV_AGENT_RUNNER_JWT", " runner-token ");
    env::set("VORA_JWT", "vora-token");
    EXPECT_EQ(resolve_jwt(factories()).value(), "runner-token");

    env::set("QV_AGENT_RUNNER_JWT", " \t ");
    EXPECT_EQ(resolve_jwt(factories()).value(), "vora-token");
    EXPECT_EQ(store->reads(), 0);

    env::unset("VORA_JWT");
    EXPECT_EQ(resolve_jwt(factories()).value(), "eyFromStore");
    EXPECT_EQ(later->reads(), 0);

    // Nothing usable in the first store, or a first store that cannot be read: the next one.
    store->poke(CREDENTIAL_SERVICE, CREDENTIAL_USER, R"({"jwt":""})");
    EXPECT_EQ(resolve_jwt(factories()).value(), "eyFromLater");
    store->fail_reads("locked");
    EXPECT_EQ(resolve_jwt(factories()).value(), "eyFromLater");
    later->fail_reads("locked");
    EXPECT_EQ(resolve_jwt(factories()).value(), std::nullopt);
    EXPECT_EQ(resolve_jwt({}).value(), std::nullopt);
}

} // namespace
} // namespace qv::agent::runner
