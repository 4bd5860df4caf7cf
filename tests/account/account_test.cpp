#include <gtest/gtest.h>

#include "account/auto_relogin.h"
#include "account/base_url.h"
#include "account/tier.h"
#include "cloud/connection.h"
#include "shell_config/shell_config.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "support/temp_home.h"

namespace qv::account {
namespace {

TEST(BaseUrl, Helpers)
{
    struct Case {
        std::string in, stripped, normalised;
    } cases[] = {
        { "https://h/v1/", "https://h", "https://h/v1" },
        { "https://h//v1", "https://h/", "https://h//v1" },
        { "/v1", "", "/v1" },
        { "https://h/v1/v1", "https://h/v1", "https://h/v1/v1" },
        { "   ", "", "   " },
        { "///", "", "///" },
        { "https://h/", "https://h", "https://h/v1" },
        { "https://h/v1/x/", "https://h/v1/x", "https://h/v1/x" },
        { "https://h?q=1", "https://h?q=1", "https://h?q=1/v1" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_trailing_v1(c.in), c.stripped) << c.in;
        EXPECT_EQ(normalize_vora_base_url(c.in), c.normalised) << c.in;
    }
    struct Up {
        std::string in;
        std::optional<std::string> out;
    } ups[] = {
        { "https://h", "https://h/v1" }, { "  https://h/ ", "https://h/v1" }, { "https://h/v1", std::nullopt },
        { "h.example", std::nullopt }, { "https://h/api", std::nullopt }, { "", std::nullopt }, { "https://h?x", "https://h?x/v1" },
    };
    for (const auto& u : ups)
        EXPECT_EQ(upgrade_legacy_vora_base_url(u.in), u.out) << u.in;
}

TEST(BaseUrl, ResolveAndToken)
{
    qv::testing::TempHome home;
    for (const char* v : { "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "VORA_API_KEY" })
        env::unset(v);
    EXPECT_EQ(cloud::resolve_vora_base_url(), "https://api.vora.brenmoor.com");
    std::filesystem::create_directories(home / ".didideza");
    ASSERT_TRUE(fs::write_file_atomic(home / ".didideza/didideza.json", "{not json"));
    EXPECT_EQ(cloud::resolve_vora_base_url(), "https://api.vora.brenmoor.com");
    ASSERT_TRUE(fs::write_file_atomic(home / ".didideza/didideza.json", R"({"models":{"providers":{"vora":{"baseUrl":"  "}}}})"));
    EXPECT_EQ(cloud::resolve_vora_base_url(), "https://api.vora.brenmoor.com");
    ASSERT_TRUE(fs::write_file_atomic(home / ".didideza/didideza.json", R"({"models":{"providers":{"vora":{"baseUrl":" https://sys "}}}})"));
    EXPECT_EQ(cloud::resolve_vora_base_url(), "https://sys");
    env::set("VORA_URL", "https://second");
    env::set("VORA_BASE", "  ");
    EXPECT_EQ(cloud::resolve_vora_base_url(), "https://second");
    env::set("VORA_BASE", " https://first ");
    EXPECT_EQ(cloud::resolve_vora_base_url(), " https://first ");

    auto jwt = cloud::current_vora_jwt();
    ASSERT_FALSE(jwt);
    EXPECT_EQ(jwt.error().message, "not logged in");
    std::filesystem::create_directories(home / ".quorvane");
    ASSERT_TRUE(fs::write_file_atomic(home / ".quorvane/chat.json", R"({"models":{"providers":{"vora":{"apiKey":{"source":"env"}}}}})"));
    EXPECT_FALSE(cloud::current_vora_jwt());
    ASSERT_TRUE(fs::write_file_atomic(home / ".quorvane/chat.json", R"({"models":{"providers":{"vora":{"apiKey":" from-file "}}}})"));
    env::set("VORA_API_KEY", "   ");
    EXPECT_EQ(*cloud::current_vora_jwt(), "from-file");
    env::set("VORA_API_KEY", "  tok  ");
    EXPECT_EQ(*cloud::current_vora_jwt(), "tok");
    for (const char* v : { "VORA_BASE", "VORA_URL", "VORA_API_KEY" })
        env::unset(v);
}

TEST(TierNames, FromStr)
{
    struct Case {
        const char* text;
        Tier tier;
    } cases[] = {
        { "pro", Tier::Pro }, { "LOCAL", Tier::Pro }, { "customer", Tier::Pro }, { "team", Tier::Team }, { "Starter", Tier::Starter },
        { "starter_plus", Tier::StarterPlus }, { "StarterPlus", Tier::StarterPlus }, { "PRO_PLUS", Tier::ProPlus },
        { "proplus", Tier::ProPlus }, { "enterprise", Tier::Enterprise }, { "", Tier::Free }, { " pro", Tier::Free }, { "gold", Tier::Free },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tier_from_str(c.text), c.tier) << c.text;
    EXPECT_EQ(tier_name(Tier::StarterPlus), "starter_plus");
    EXPECT_EQ(tier_display_name(Tier::ProPlus), "ProPlus");
    EXPECT_EQ(cloud::normalize_api_base(" https://h/v1/// "), "https://h");
    EXPECT_EQ(cloud::normalize_api_base("https://h/v1/v1"), "https://h/v1");
    EXPECT_EQ(cloud::normalize_api_base("/v1"), "");
    EXPECT_EQ(cloud::normalize_api_base("   "), "");
}

class CachedCreds : public ::testing::Test {
protected:
    std::optional<std::string> peek(std::string_view account) { return store->peek(shell_config::IDENTIFIER, account); }
    void poke(std::string_view account, std::string_view v) { store->poke(shell_config::IDENTIFIER, account, v); }
    std::shared_ptr<credential_store::MemoryStore> store = std::make_shared<credential_store::MemoryStore>();
};

TEST_F(CachedCreds, RoundTripAndBinding)
{
    auto none = auto_relogin::load_cached_credentials(*store, "https://a");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, auto_relogin::kind::NO_CACHED_CREDENTIALS);
    EXPECT_EQ(none.error().message, "no cached credentials");

    std::string password("pa\0ss word", 10);
    ASSERT_TRUE(auto_relogin::stash_cached_credentials(*store, "me@x.org", password, "https://a"));
    auto first_key = peek(auto_relogin::KEY_ACCOUNT);
    ASSERT_TRUE(auto_relogin::stash_cached_credentials(*store, "me@x.org", password, "https://a"));
    EXPECT_NE(peek(auto_relogin::KEY_ACCOUNT), first_key);
    EXPECT_EQ(peek(auto_relogin::ENVELOPE_ACCOUNT)->find(password), std::string::npos);
    EXPECT_EQ(peek(auto_relogin::ENVELOPE_ACCOUNT)->find("me@x.org"), std::string::npos);
    auto back = auto_relogin::load_cached_credentials(*store, "https://a");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->email, "me@x.org");
    EXPECT_EQ(back->password, password);

    auto other = auto_relogin::load_cached_credentials(*store, "https://b");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "cached credentials were issued for https://a, not https://b");

    // An envelope edited to name another endpoint does not open: the endpoint is bound in.
    auto env = *peek(auto_relogin::ENVELOPE_ACCOUNT);
    auto edited = env;
    edited.replace(edited.find("https://a"), 9, "https://b");
    poke(auto_relogin::ENVELOPE_ACCOUNT, edited);
    auto tampered = auto_relogin::load_cached_credentials(*store, "https://b");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message, "cached credentials failed to decrypt");
}

TEST_F(CachedCreds, BrokenEntries)
{
    ASSERT_TRUE(auto_relogin::stash_cached_credentials(*store, "me@x.org", "pw", "https://a"));
    auto key = *peek(auto_relogin::KEY_ACCOUNT);
    auto env = *peek(auto_relogin::ENVELOPE_ACCOUNT);
    struct Case {
        std::string name, key, envelope, message;
    } cases[] = {
        { "key not base64", "%%%", env, "keychain entry corrupt" },
        { "key of 31 bytes", base64::encode(std::string(31, 'k')), env, "keychain entry corrupt" },
        { "blob of 27 bytes", key, fmt::format(R"({{"endpoint":"https://a","blob":"{}"}})", base64::encode(std::string(27, 'b'))),
          "cached credentials failed to decrypt" },
        { "blob not base64", key, R"({"endpoint":"https://a","blob":"!"})", "keychain entry corrupt" },
        { "endpoint a number", key, R"({"endpoint":5,"blob":"AA=="})", "invalid creds envelope: invalid type for field `endpoint`, expected a string" },
        { "not JSON", key, "{", "" },
    };
    for (const auto& c : cases) {
        poke(auto_relogin::KEY_ACCOUNT, c.key);
        poke(auto_relogin::ENVELOPE_ACCOUNT, c.envelope);
        auto r = auto_relogin::load_cached_credentials(*store, "https://a");
        ASSERT_FALSE(r) << c.name;
        if (c.message.empty())
            EXPECT_TRUE(r.error().message.starts_with("invalid creds envelope: ")) << r.error().message;
        else
            EXPECT_EQ(r.error().message, c.message) << c.name;
        // No failure deletes anything.
        EXPECT_EQ(peek(auto_relogin::KEY_ACCOUNT), c.key);
    }
    EXPECT_EQ(auto_relogin::decrypt_blob(crypto::Bytes(32), {}, crypto::Bytes(27)).error().message, "blob too short");
}

TEST_F(CachedCreds, StoreFailures)
{
    ASSERT_TRUE(auto_relogin::stash_cached_credentials(*store, "old@x.org", "pw", "https://a"));
    store->fail_writes_to(std::string(auto_relogin::ENVELOPE_ACCOUNT), "no space");
    auto r = auto_relogin::stash_cached_credentials(*store, "new@x.org", "pw", "https://a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "keychain unavailable: no space");
    EXPECT_FALSE(peek(auto_relogin::KEY_ACCOUNT));
    EXPECT_EQ(auto_relogin::load_cached_credentials(*store, "https://a").error().code, auto_relogin::kind::NO_CACHED_CREDENTIALS);
    store->fail_writes_to(std::nullopt);

    store->fail_reads("bus gone");
    auto l = auto_relogin::load_cached_credentials(*store, "https://a");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message, "keychain unavailable: bus gone");
    store->fail_reads(std::nullopt);

    EXPECT_TRUE(auto_relogin::clear_cached_credentials(*store));
    EXPECT_TRUE(auto_relogin::clear_cached_credentials(*store));
    EXPECT_EQ(store->size(), 0u);
    store->fail_removes("locked");
    EXPECT_EQ(auto_relogin::clear_cached_credentials(*store).error().message, "keychain unavailable: locked");
}

} // namespace
} // namespace qv::account
