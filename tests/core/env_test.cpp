/*
 * Checks the program's own copy of the environment, which is filled from the process and then
 * changed without touching it. The tests share that one overlay, so they remove the names they set
 * or reseed it at the end. They also cover the list built for a child process and use from several
 * threads at once.
 */
#include "core/env.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool contains(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

} // namespace

TEST(Env, OverlayIsSeededFromTheProcessAndNeverWritesItBack)
{
    ::setenv("QV_ENV_TEST_SEED", "from-process", 1);
    // Seeds the overlay again, since an earlier test may have filled it before the variable was
    // set.
    qv::env::reset_for_tests();
    EXPECT_EQ(qv::env::get("QV_ENV_TEST_SEED"), "from-process");

    qv::env::set("QV_ENV_TEST_SEED", "changed");
    qv::env::set("QV_ENV_TEST_NEW", "x=y");
    EXPECT_EQ(qv::env::get("QV_ENV_TEST_SEED"), "changed");
    EXPECT_EQ(qv::env::get("QV_ENV_TEST_NEW"), "x=y");
    // The real environment is untouched: only the overlay changes after seeding.
    EXPECT_STREQ(::getenv("QV_ENV_TEST_SEED"), "from-process");
    EXPECT_EQ(::getenv("QV_ENV_TEST_NEW"), nullptr);

    // Removal must hide the name although the process still has it: a lookup does not fall back to
    // the real environment.
    qv::env::unset("QV_ENV_TEST_SEED");
    EXPECT_FALSE(qv::env::get("QV_ENV_TEST_SEED"));

    qv::env::reset_for_tests();
    EXPECT_EQ(qv::env::get("QV_ENV_TEST_SEED"), "from-process");
    EXPECT_FALSE(qv::env::get("QV_ENV_TEST_NEW"));
    ::unsetenv("QV_ENV_TEST_SEED");
    // Comes after the real variable is removed; in the other order the overlay would keep the
    // seed.
    qv::env::reset_for_tests();
}

TEST(Env, NonblankTreatsEmptyAndWhitespaceAsUnset)
{
    struct Case { std::optional<std::string> value; std::optional<std::string> want; };
    const Case cases[] = {
        { std::nullopt, std::nullopt },
        { "", std::nullopt },
        { " \t\n", std::nullopt },
        { " v ", " v " },
    };
    for (const auto& c : cases) {
        if (c.value)
            qv::env::set("QV_ENV_TEST_BLANK", *c.value);
        else
            qv::env::unset("QV_ENV_TEST_BLANK");
        // Blankness only decides whether there is a value: ` v ` comes back with its spaces.
        EXPECT_EQ(qv::env::get_nonblank("QV_ENV_TEST_BLANK"), c.want) << c.value.value_or("<unset>");
    }
    qv::env::unset("QV_ENV_TEST_BLANK");
}

TEST(Env, ChildEnvironmentAppliesOverridesThenRemovals)
{
    qv::env::set("QV_ENV_A", "1");
    qv::env::set("QV_ENV_B", "2");
    qv::env::set("QV_ENV_C", "3");
    // QV_ENV_D is both added and removed, and must be missing from the result, which fixes the
    // order of the two steps.
    auto child = qv::env::child_environment({ { "QV_ENV_B", "two" }, { "QV_ENV_D", "4" } }, { "QV_ENV_C", "QV_ENV_D" });
    EXPECT_TRUE(contains(child, "QV_ENV_A=1"));
    EXPECT_TRUE(contains(child, "QV_ENV_B=two"));
    EXPECT_FALSE(contains(child, "QV_ENV_B=2"));
    for (const auto& e : child) {
        // Searching backwards from position 0 can only match at the start, so this checks the name
        // and not text inside a value.
        EXPECT_NE(e.rfind("QV_ENV_C=", 0), 0u) << e;
        EXPECT_NE(e.rfind("QV_ENV_D=", 0), 0u) << e;
    }
    // The removal applied to the child's list alone.
    EXPECT_TRUE(contains(qv::env::snapshot(), "QV_ENV_C=3"));
    for (auto k : { "QV_ENV_A", "QV_ENV_B", "QV_ENV_C" })
        qv::env::unset(k);
}

TEST(Env, ConcurrentReadersAndWritersAreSafe)
{
    std::vector<std::thread> threads;
    // Each thread has a name of its own, so it must read back exactly what it wrote; what they
    // contend for is the overlay, which the child list walks while others change it.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                auto name = "QV_ENV_RACE_" + std::to_string(t);
                qv::env::set(name, std::to_string(i));
                auto v = qv::env::get(name);
                ASSERT_TRUE(v);
                EXPECT_EQ(*v, std::to_string(i));
                (void)qv::env::child_environment();
            }
            qv::env::unset("QV_ENV_RACE_" + std::to_string(t));
        });
    }
    for (auto& th : threads)
        th.join();
}
