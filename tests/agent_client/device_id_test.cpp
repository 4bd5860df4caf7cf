#include "agent_client/device_id.h"

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "support/temp_home.h"
#include "tasks/data_dir.h"

namespace qv::agent_client {
namespace {

// SipHash-1-3 written out from the algorithm's description, to check the library's answer.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
uint64_t reference_siphash13(const std::string& m)
{
    uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
    auto round = [&] {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    };
    size_t full = m.size() / 8 * 8;
    for (size_t i = 0; i < full; i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, m.data() + i, 8);
        v3 ^= w;
        round();
        v0 ^= w;
    }
    uint64_t last = uint64_t(m.size() & 0xff) << 56;
    for (size_t i = full; i < m.size(); ++i)
        last |= uint64_t(static_cast<unsigned char>(m[i])) << (8 * (i - full));
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

TEST(AgentDeviceId, HashMatchesAnIndependentSipHash13)
{
    const std::string ff = "\xff";
    struct Case {
        std::optional<std::string> host, user;
        std::string dir;
    };
    const Case cases[] = {
        { "box", "ann", "/home/ann/.local/share/com.brenmoor.quorvane/tasks" },
        { std::nullopt, std::nullopt, "/d" },
        { "", "", "" },
        { "a-much-longer-host-name.example", "user", "/x/y/z" },
    };
    for (const auto& c : cases) {
        std::string fed = (c.host ? *c.host + ff : "") + (c.user ? *c.user + ff : "") + c.dir + ff;
        auto id = hashed_device_id(c.host, c.user, c.dir);
        EXPECT_EQ(id, fmt::format("qv-{:016x}", reference_siphash13(fed)));
        EXPECT_EQ(id->size(), 19u);
    }
    // The published SipHash test key differs from ours; a fixed vector of the zero key:
    EXPECT_EQ(siphash13_zero_key(""), reference_siphash13(""));
    EXPECT_EQ(siphash13_zero_key(std::string(64, 'q')), reference_siphash13(std::string(64, 'q')));
    // Known answers, taken once from another SipHash-1-3 implementation with the zero key: an
    // error shared by the library call and the reference above still shows here.
    EXPECT_EQ(siphash13_zero_key(std::string(64, 'q')), 0xe83ced5dae107b80ULL);
    EXPECT_EQ(hashed_device_id("box", "ann", "/home/ann/.local/share/com.brenmoor.quorvane/tasks"), "qv-b2ec0b1f4250110c");
}

TEST(AgentDeviceId, EnvironmentSources)
{
    qv::testing::TempHome home;
    env::unset("XDG_DATA_HOME");
    env::set("QV_DEVICE_ID", "  my-box \t");
    EXPECT_EQ(device_id(), "my-box");
    env::set("QV_DEVICE_ID", "   ");
    env::set("HOSTNAME", "h1");
    env::unset("USER");
    env::set("USERNAME", "winuser");
    EXPECT_EQ(device_id(), *hashed_device_id("h1", "winuser", qv::tasks::tasks_data_dir()));
    env::unset("HOSTNAME");
    env::unset("USERNAME");
    EXPECT_EQ(device_id(), *hashed_device_id(std::nullopt, std::nullopt, qv::tasks::tasks_data_dir()));
    env::unset("QV_DEVICE_ID");
}

// Where the hash cannot be computed there is no id (never one that every such host shares),
// unless QV_DEVICE_ID names one.
TEST(AgentDeviceId, NoHashNoId)
{
    qv::testing::TempHome home;
    env::unset("QV_DEVICE_ID");
    fail_hashing_for_tests();
    auto id = device_id();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message, "device id: SipHash-1-3 is not available from the crypto library");
    EXPECT_FALSE(hashed_device_id("h", "u", "/d"));
    env::set("QV_DEVICE_ID", "my-box");
    EXPECT_EQ(device_id(), "my-box");
    fail_hashing_for_tests(false);
    env::unset("QV_DEVICE_ID");
}

} // namespace
} // namespace qv::agent_client
