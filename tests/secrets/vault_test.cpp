/*
 * Tests the vault file itself: its encrypted layout, the master key held in the credential store,
 * the older plain JSON form, and what survives a failure. A vault fetches its key on first need
 * and then holds on to it, so tests that change the stored key or make the store fail call
 * reopen_vault to have it fetched again. Tests either let the vault write the file or plant bytes
 * with write_raw, then check the error text and the bytes left on disk.
 */
#include "secrets/test_fixture.h"

#include "shell_config/shell_config.h"
#include "core/base64.h"

namespace qv::secrets {
namespace {

using testing::VaultFixture;

const std::string SERVICE(shell_config::IDENTIFIER);

// One entry has no last-use stamp and the other has one plus a non-ASCII value, so a round trip
// covers both forms.
std::vector<SecretEntry> sample()
{
    return { { "API_KEY", "sk-one", "epoch:1", std::nullopt }, { "DB_PASS", "p\xC3\xA4ss", "epoch:2", "epoch:3" } };
}

bool same(const std::vector<SecretEntry>& a, const std::vector<SecretEntry>& b)
{
    // Compares the serialised text, so the order of the entries counts as well as their fields.
    return serialise_entries(a) == serialise_entries(b);
}

TEST_F(VaultFixture, MissingFileIsEmptyAndCreatesPrivateDataDir)
{
    auto list = vault().read();
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    // With no file there is nothing to decrypt, so the key must not be asked for.
    EXPECT_EQ(store->reads(), 0);
}

TEST_F(VaultFixture, StoreWritesEnvelopeWithFreshNonceAndPrivateMode)
{
    ASSERT_TRUE(vault().write(sample()));
    auto first = vault_bytes();
    ASSERT_TRUE(vault().write(sample()));
    auto second = vault_bytes();

    auto plain = serialise_entries(sample());
    for (const auto& bytes : { first, second }) {
        // The header takes 17 bytes: four for the mark, one for the version and twelve for the
        // nonce. The ciphertext is as long as the plain text, and a 16-byte tag ends the file.
        ASSERT_EQ(bytes.size(), 17 + plain.size() + 16);
        EXPECT_EQ(bytes.substr(0, 4), "QVV1");
        EXPECT_EQ(bytes[4], '\x01');
        EXPECT_EQ(bytes.find("sk-one"), std::string::npos);
    }
    // Bytes 5 to 16 are the nonce, which must differ between two writes even though the entries
    // are the same.
    EXPECT_NE(first.substr(5, 12), second.substr(5, 12));
    EXPECT_EQ(mode_of(vault_file()), 0600u);
    auto back = vault().read();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(same(*back, sample()));
    // The key lives in the credential store as padded base64 of 32 bytes.
    auto key = store->peek(SERVICE, VAULT_KEY_ACCOUNT);
    ASSERT_TRUE(key);
    // Base64 turns each started group of three bytes into four characters: 32 bytes make 11
    // groups, hence 44.
    EXPECT_EQ(key->size(), 44u);
}

TEST_F(VaultFixture, PlaintextForm)
{
    EXPECT_EQ(serialise_entries({}), "[]");
    EXPECT_EQ(serialise_entries({ { "A", "v", "epoch:5", std::nullopt } }),
              "[\n  {\n    \"name\": \"A\",\n    \"value\": \"v\",\n    \"created_at\": \"epoch:5\",\n    \"last_used_at\": null\n  }\n]");
}

TEST_F(VaultFixture, BrokenEnvelopesAreRefused)
{
    ASSERT_TRUE(vault().write(sample()));
    auto good = vault_bytes();
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    // Header and tag alone need 33 bytes, so 20 cannot be an envelope. The next case keeps 40
    // bytes to get past the length check and reach the one for the version.
    cases.push_back({ "20 bytes", good.substr(0, 20), "vault decrypt: encrypted vault too short" });
    std::string v2 = good.substr(0, 40);
    v2[4] = 2;
    cases.push_back({ "version 2", v2, "vault decrypt: unknown vault version" });
    // These offsets hit the first and last byte of the nonce, the first byte of ciphertext, the
    // middle, and the last byte of the tag.
    for (size_t at : { size_t(5), size_t(16), size_t(17), good.size() / 2, good.size() - 1 }) {
        auto t = good;
        t[at] ^= 0x01;
        cases.push_back({ fmt::format("flipped byte {}", at), t, "vault decrypt: vault decrypt failed (wrong key, tampered, or wrong AAD)" });
    }
    for (const auto& c : cases) {
        write_raw(c.bytes);
        auto r = vault().read();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.error) << c.name;
        EXPECT_EQ(vault_bytes(), c.bytes) << c.name << ": a failed load must not touch the file";
    }
    // The tag covers every byte from the nonce on, whichever bit changes.
    for (size_t at = 5; at < good.size(); ++at)
        for (unsigned char bit : { 0x01, 0x80 }) {
            auto t = good;
            t[at] = static_cast<char>(t[at] ^ bit);
            // open_bytes works on bytes in memory, so this long loop needs no file.
            auto r = vault().open_bytes(t);
            ASSERT_FALSE(r) << at;
            EXPECT_EQ(r.error().message, "vault decrypt: vault decrypt failed (wrong key, tampered, or wrong AAD)") << at;
        }
}

TEST_F(VaultFixture, KeyStoreFailureComesBeforeLengthCheckAndNeverReplacesTheKey)
{
    ASSERT_TRUE(vault().write(sample()));
    auto key_before = store->peek(SERVICE, VAULT_KEY_ACCOUNT);
    // The write above left the key in memory; without a fresh vault the failing store would never
    // be asked.
    reopen_vault();
    store->fail_reads("the collection is locked");
    // Too short for an envelope, yet the store's failure is the error expected, so the key is
    // fetched before the length is checked.
    write_raw("QVV1\x01short");
    auto r = vault().read();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "keychain unavailable: the collection is locked");
    // Writing must fail too. Making a new key while the store is unreadable would lock out data
    // encrypted under the old one.
    EXPECT_FALSE(vault().write(sample()));
    EXPECT_EQ(store->peek(SERVICE, VAULT_KEY_ACCOUNT), key_before);
    // Once the store answers again the same key opens the vault.
    store->fail_reads(std::nullopt);
    ASSERT_TRUE(vault().write(sample()));
    reopen_vault();
    ASSERT_TRUE(vault().read());
    EXPECT_EQ(store->peek(SERVICE, VAULT_KEY_ACCOUNT), key_before);
}

TEST_F(VaultFixture, KeyThatIsNotBase64Of32BytesIsReplaced)
{
    // The second text is valid base64 but holds 31 bytes, so the length is checked after decoding.
    for (std::string bad : { std::string("not base64!"), base64::encode(std::string(31, 'k')) }) {
        // Drops the key kept from the round before, so that the planted one is really read.
        reopen_vault();
        store->poke(SERVICE, VAULT_KEY_ACCOUNT, bad);
        ASSERT_TRUE(vault().write(sample()));
        auto now = store->peek(SERVICE, VAULT_KEY_ACCOUNT);
        EXPECT_NE(now, bad);
        EXPECT_EQ(base64::decode(*now)->size(), 32u);
    }
    // Surrounding white space around a good key is accepted.
    auto key = *store->peek(SERVICE, VAULT_KEY_ACCOUNT);
    store->poke(SERVICE, VAULT_KEY_ACCOUNT, "  " + key + "\n");
    reopen_vault();
    EXPECT_TRUE(vault().read());
}

TEST_F(VaultFixture, KeyThatCannotBeStoredFailsForTheProcess)
{
    store->fail_writes("store refused");
    auto r = vault().write(sample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "failed to store master key: store refused");
    store->fail_writes(std::nullopt);
    // The store accepts writes again, but the vault repeats its first failure instead of trying
    // once more.
    r = vault().write(sample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "failed to store master key: store refused");
    // No file may appear while its key is not stored, since nobody could open it later.
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

TEST_F(VaultFixture, PlainFilesAreReadWithoutTheKeyStoreAndUpgradedAtNextStore)
{
    // An empty file counts as an empty list, and so does one that starts with white space.
    for (std::string plain : { std::string(""), std::string("[]"), std::string(" []") }) {
        write_raw(plain);
        auto r = vault().read();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->empty());
    }
    // This older entry has no last_used_at and carries an unknown field; the first reads as no
    // value and the second is ignored.
    write_raw(R"([{"name":"OLD","value":"legacy","created_at":"epoch:9","extra":1}])");
    auto r = vault().read();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_FALSE((*r)[0].last_used_at);
    EXPECT_EQ(store->reads(), 0);
    // The first write is what turns the plain file into an envelope, and the first point where a
    // key is needed.
    ASSERT_TRUE(vault().write(*r));
    auto bytes = vault_bytes();
    EXPECT_EQ(bytes.substr(0, 4), "QVV1");
    EXPECT_EQ(bytes.find("legacy"), std::string::npos);
    EXPECT_EQ(*vault().open_bytes(bytes), serialise_entries(*r));
}

TEST_F(VaultFixture, BadPlaintextNamesTheProblem)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        { R"([{"name":"A","created_at":"epoch:1"}])", "vault parse error: missing field `value`" },
        { R"([{"name":"A","value":5,"created_at":"epoch:1"}])", "vault parse error: invalid type: integer `5`, expected a string for field `value`" },
        { R"({"name":"A"})", "vault parse error: invalid type: map, expected a sequence" },
    };
    for (const auto& c : cases) {
        write_raw(c.text);
        auto r = vault().read();
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error);
    }
    // Only the prefix is checked for these: cut-off JSON, a byte that is not valid UTF-8, and a
    // text shorter than the envelope mark, which is therefore parsed as plain JSON.
    for (std::string broken : { std::string("[{"), std::string("[{\"name\":\"A\xff\"}]"), std::string("QV") }) {
        write_raw(broken);
        auto r = vault().read();
        ASSERT_FALSE(r) << broken;
        EXPECT_TRUE(r.error().message.starts_with("vault parse error: ")) << r.error().message;
    }
    write_raw("[{");
    auto r = vault().read();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("vault parse error: ")) << r.error().message;
}

TEST_F(VaultFixture, FailedStoreKeepsPreviousFile)
{
    ASSERT_TRUE(vault().write(sample()));
    auto before = vault_bytes();
    fs::fail_next_fsync_for_tests();
    // An empty list would wipe both entries if it got through, so unchanged bytes prove that the
    // old file was not touched before the new one was complete.
    EXPECT_FALSE(vault().write({}));
    // The hook is global, so it is switched off here to keep it from failing a later write.
    fs::fail_next_fsync_for_tests(false);
    EXPECT_EQ(vault_bytes(), before);
    EXPECT_TRUE(same(*vault().read(), sample()));
}

} // namespace
} // namespace qv::secrets
