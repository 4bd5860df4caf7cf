// The credential store against the real keyring daemon of this program's private session.

#include <gtest/gtest.h>

#include "credential_store/credential_store.h"

namespace qv::credential_store {
namespace {

TEST(SecretService, EntriesByServiceAndAccount)
{
    auto store = make_secret_service_store();
    const std::string service = "com.brenmoor.quorvane.test";
    // The outer result says whether the keyring could be asked, the inner one whether an entry
    // exists.
    auto missing = store->get(service, "nobody");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(*missing);

    // The three escaped bytes are one non-ASCII UTF-8 character, which must come back byte for
    // byte.
    ASSERT_TRUE(store->set(service, "a", "first \xE2\x82\xAC"));
    ASSERT_TRUE(store->set(service, "b", "second"));
    ASSERT_TRUE(store->set("other.service", "a", "elsewhere"));
    EXPECT_EQ(*store->get(service, "a"), "first \xE2\x82\xAC");
    ASSERT_TRUE(store->set(service, "a", "replaced"));
    EXPECT_EQ(*store->get(service, "a"), "replaced");
    EXPECT_EQ(*store->get("other.service", "a"), "elsewhere");

    EXPECT_EQ(*store->remove(service, "a"), true);
    // Removing an absent entry is a success that reports false.
    EXPECT_EQ(*store->remove(service, "a"), false);
    EXPECT_FALSE(*store->get(service, "a"));
    EXPECT_EQ(*store->get(service, "b"), "second");
    // The explicit length keeps the NUL inside the account name; such a name is refused.
    EXPECT_FALSE(store->set(service, std::string("c\0d", 3), "x"));
}

} // namespace
} // namespace qv::credential_store
