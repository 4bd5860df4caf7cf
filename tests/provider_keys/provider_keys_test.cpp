/*
 * Checks how provider keys get from the vault into the process environment, which base URLs are
 * accepted, and the exact text of a usage event. The first test needs the vault fixture; the other
 * two call plain functions.
 */
#include "provider_keys/provider_keys.h"

#include "secrets/test_fixture.h"
#include "secrets/vault_commands.h"

namespace qv::provider_keys {
namespace {

using Keys = secrets::testing::VaultFixture;

TEST_F(Keys, RestoredAtStartUpFromTheVault)
{
    // The environment outlives a single test, so leftovers are cleared first; otherwise an old
    // value could satisfy the checks below.
    for (const char* v : { "OPENAI_API_KEY", "GROQ_API_KEY", "NOT_A_PROVIDER" })
        env::unset(v);
    ASSERT_TRUE(secrets::qv_secret_set(vault(), "OPENAI_API_KEY", "sk-generic"));
    ASSERT_TRUE(secrets::qv_secret_set(vault(), "NOT_A_PROVIDER", "x"));
    ASSERT_TRUE(secrets::qv_secret_set(vault(), "GROQ_API_KEY", "gsk"));
    auto n = restore_provider_keys_on_boot(vault());
    ASSERT_TRUE(n) << n.error().message;
    // Three secrets are stored but two count, because a name that belongs to no known provider
    // stays in the vault.
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(env::get("OPENAI_API_KEY"), "sk-generic");
    EXPECT_EQ(env::get("GROQ_API_KEY"), "gsk");
    EXPECT_FALSE(env::get("NOT_A_PROVIDER"));
    EXPECT_FALSE(env::get("OPENAI_API_KEY_BASE_URL"));
}

TEST(ProviderKeys, BaseUrlHosts)
{
    // Blank text passes, and so does https. Plain http needs a local host, compared without regard
    // to case and after trimming.
    for (const char* ok : { "", "   ", "https://api.example.com/v1", "HTTPS://X", "http://localhost", "HTTP://LOCALHOST:11434",
                            "http://127.0.0.1:8080/v1", "http://0.0.0.0/x?y", " http://localhost:1/ " })
        EXPECT_TRUE(check_base_url(ok)) << ok;
    for (const char* bad : { "http://localhost.attacker.example", "http://localhost@attacker.example", "http://localhost:80@evil.example",
                             "http://127.0.0.1.evil.example", "http://localhostx", "http://localhost:abc", "http://192.168.1.5:11434",
                             "ftp://localhost", "localhost:11434", "http://[::1]:11434" })
        EXPECT_FALSE(check_base_url(bad)) << bad;
}

TEST(ProviderKeys, UsageEventBodyEscapesOnlyQuotes)
{
    EXPECT_EQ(byok_event_body("byok_key_cleared", "a\"b", "X\\Y", true),
              R"({"event":"byok_key_cleared","provider_id":"a\"b","env_var":"X\Y","has_base_url_override":true,"app_version":"v1.2.0-di57.44"})");
}

} // namespace
} // namespace qv::provider_keys
