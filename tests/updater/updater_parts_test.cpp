// The updater's parts on their own: Minisign signatures made by the minisign program checked
// with OpenSSL, trusted comments naming a version, and semantic version order.

#include "updater/minisign.h"
#include "updater/updater.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/update_server.h"

namespace fs = std::filesystem;
using qv::testing::MinisignKey;
using qv::testing::spit;

TEST(Minisign, BothFormsVerifyAndAnyChangeIsRefused)
{
    qv::testing::TempDir dir;
    MinisignKey key(dir.path());
    auto file = dir.path() / "payload.bin";
    spit(file, std::string(100000, 'q'));
    auto pub = qv::minisign::parse_public_key_base64(key.public_base64());
    ASSERT_TRUE(pub) << pub.error().message;
    auto other_dir = dir.path() / "other";
    fs::create_directories(other_dir);
    MinisignKey other(other_dir);
    for (bool legacy : {false, true}) {
        auto text = key.sign(file, "version:9.9.9", legacy);
        auto sig = qv::minisign::parse_signature(text);
        ASSERT_TRUE(sig) << sig.error().message;
        EXPECT_EQ(sig->prehashed, !legacy);
        auto ok = qv::minisign::verify_file(*pub, *sig, file);
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(*ok, "version:9.9.9");
        // As long as the payload, 99999 + 1 = 100000 bytes, and different in the last byte alone,
        // so the refusal must come from the content.
        EXPECT_FALSE(qv::minisign::verify_data(*pub, *sig, std::string(99999, 'q') + "r"));
        // The file and its own signature still match here. The refusal shows that the trusted
        // comment is signed as well, so a version stated in it cannot be swapped.
        auto forged = *sig;
        forged.trusted_comment = "version:9.9.10";
        EXPECT_FALSE(qv::minisign::verify_file(*pub, forged, file));
        auto other_sig = qv::minisign::parse_signature(other.sign(file, "version:9.9.9", legacy));
        ASSERT_TRUE(other_sig);
        auto refused = qv::minisign::verify_file(*pub, *other_sig, file);
        ASSERT_FALSE(refused);
        // A foreign key gets its own message, which tells it apart from a changed file.
        EXPECT_EQ(refused.error().message, "signature verification failed: the signature was made with another key");
    }
    for (const char* bad : {"", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n", "one line"})
        EXPECT_FALSE(qv::minisign::parse_signature(bad)) << bad;
}

TEST(Minisign, TheTrustedCommentMustStateTheVersionAsAWord)
{
    struct Case {
        const char* comment;
        const char* version;
        bool states;
    };
    const Case cases[] = {
        {"timestamp:1 file:quorvane-1.3.0.tar.gz", "1.3.0", true},
        {"version:1.3.0", "1.3.0", true},
        {"1.3.0", "1.3.0", true},
        {"version:1.3.01", "1.3.0", false},
        {"version:11.3.0", "1.3.0", false},
        {"file:quorvane-1.3.0-rc.1.tar.gz", "1.3.0", false},
        {"file:quorvane-1.3.0.1.tar.gz", "1.3.0", false},
        {"timestamp:1", "1.3.0", false},
        {"version:1.3.0", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::minisign::comment_states_version(c.comment, c.version), c.states) << c.comment << " / " << c.version;
}

TEST(UpdaterVersions, SemanticVersionOrder)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare by value, so 10 is above 9 and pre-release 2 is below 11. A pre-release
    // sorts below its release, a word such as rc sorts above a number, and one leading v and the
    // build part do not count.
    const Case cases[] = {
        {"1.2.0-di57.44", "1.2.0", -1}, {"1.3.0", "1.2.0-di57.44", 1}, {"1.2.0", "1.2.0", 0}, {"v1.2.0", "1.2.0+build.5", 0},
        {"1.10.0", "1.9.9", 1},         {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-2", "1.0.0-11", -1},    {"1.0.0-rc.1", "1.0.0-1", 1},
    };
    for (const auto& c : cases) {
        auto got = qv::updater::compare_versions(c.a, c.b);
        ASSERT_TRUE(got) << c.a;
        EXPECT_EQ(*got, c.order) << c.a << " vs " << c.b;
    }
    // The other operand is valid, so each refusal comes from the string under test: missing or
    // empty parts, leading zeros, characters outside the permitted set or a second v.
    for (const char* bad : {"1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-a..b", "", "1.2.3-01", "1.2.3-a_b", "1.2.3+",
                            "1.2.0-di57.044", "1.3.0-é", "1.3.0+é", "vv1.3.0"})
        EXPECT_FALSE(qv::updater::compare_versions(bad, "1.0.0")) << bad;
}
