/*
 * Exercises the secret commands from name rules through storage to placeholder expansion, along
 * with the short-lived secrets kept in memory. Expansion draws on two sources, the pool of
 * ephemerals and the vault, and leaves traces in two places, the audit log and the last-use
 * stamps. Most tests therefore act through a command and then look at the files or the listing for
 * what changed, or for what had to stay as it was.
 */
#include "secrets/test_fixture.h"

#include "secrets/expand.h"
#include "secrets/vault_commands.h"

namespace qv::secrets {
namespace {

using testing::VaultFixture;
using Secrets = VaultFixture;

// A log that does not exist yet gives an empty list, so callers can take a count before the first
// expansion. Only text ended by a newline counts as a line; an unfinished tail is left out.
std::vector<std::string> audit_lines(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    auto text = fs::read_file(dir / "secrets.audit.log");
    if (!text)
        return out;
    size_t start = 0;
    for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text->substr(start, nl - start));
    return out;
}

// The audit line without its time stamp, after checking the stamp's form.
std::string audit_name(const std::string& line)
{
    EXPECT_TRUE(line.starts_with("epoch:")) << line;
    // Cuts after the first space, so "epoch:5 TOKEN" gives "TOKEN".
    return line.substr(line.find(' ') + 1);
}

TEST(SecretNames, Rules)
{
    const std::string must_start = "invalid: must start with uppercase letter or underscore";
    const std::string only = "invalid: only A-Z, 0-9, underscore allowed";
    // An empty error means the name is accepted. The first character is judged before the rest, so
    // "1A" and "a" get the message about the start, while "A-B" gets the one about the allowed
    // set. Messages quote the name byte for byte, even a newline.
    struct Case {
        std::string name;
        std::string error;
    } cases[] = {
        { "A", "" }, { "_", "" }, { "_1", "" }, { "API_KEY_2", "" },
        { "", "secret name cannot be empty" },
        { "1A", "secret name `1A` invalid: must start with uppercase letter or underscore" },
        { "a", "secret name `a` invalid: must start with uppercase letter or underscore" },
        { "A-B", "secret name `A-B` invalid: only A-Z, 0-9, underscore allowed" },
        { "A B", "secret name `A B` invalid: only A-Z, 0-9, underscore allowed" },
        { "A\xC3\x89", "secret name `A\xC3\x89` invalid: only A-Z, 0-9, underscore allowed" },
        { "A/B", "secret name `A/B` invalid: only A-Z, 0-9, underscore allowed" },
        { "A\nB", "secret name `A\nB` invalid: only A-Z, 0-9, underscore allowed" },
    };
    for (const auto& c : cases) {
        auto r = validate_secret_name(c.name);
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.name;
    }
}

TEST_F(Secrets, SetReplaceListDelete)
{
    auto a = qv_secret_set(vault(), "FIRST", "one");
    ASSERT_TRUE(a) << a.error().message;
    ASSERT_TRUE(qv_secret_set(vault(), "SECOND", "e\xCC\x81\xE2\x82\xAC" "a")); // 3 scalars... see below
    // Uses FIRST once so that it carries a last-use stamp, which the replacement below has to
    // clear.
    ASSERT_TRUE(qv_secret_expand(vault(), ephemerals, "<<secret:FIRST>>"));
    EXPECT_TRUE((*qv_secret_list(vault()))[0].last_used_at);

    // This value has six bytes but three code points (two bytes, three bytes, one byte), so the
    // expected length of 3 shows that value_len counts code points.
    auto again = qv_secret_set(vault(), "FIRST", "\xC3\xA9\xE2\x82\xAC" "a");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->value_len, 3u);
    auto list = *qv_secret_list(vault());
    ASSERT_EQ(list.size(), 2u);
    // A replaced secret keeps its place in the list instead of moving to the end.
    EXPECT_EQ(list[0].name, "FIRST");
    EXPECT_FALSE(list[0].last_used_at);
    // Comparing the dumped text also pins the order of the keys, and that a missing stamp is
    // written as null rather than left out.
    EXPECT_EQ(OrderedJson(list[0]).dump(),
              fmt::format(R"({{"name":"FIRST","created_at":"{}","last_used_at":null,"value_len":3}})", list[0].created_at));
    // The dump may hold neither the current value nor the replaced one. The names are in capitals,
    // so a match on "one" could only come from a value.
    auto dump = *qv_secret_debug_dump(vault());
    EXPECT_EQ(dump.find("\xE2\x82\xAC"), std::string::npos);
    EXPECT_EQ(dump.find("one"), std::string::npos);

    EXPECT_EQ(*qv_secret_delete(vault(), "FIRST"), true);
    EXPECT_EQ(qv_secret_list(vault())->size(), 1u);
}

TEST_F(Secrets, FailedCommandsLeaveTheFileAsItWas)
{
    ASSERT_TRUE(qv_secret_set(vault(), "KEEP", "v"));
    // Raw bytes are compared, not entries: each write takes a fresh nonce, so even storing the
    // same entries again would show up as a change.
    auto before = vault_bytes();
    auto err = [](const auto& r) { return r ? std::string() : r.error().message; };
    // The first case breaks two rules at once, a bad name and an empty value, and expects the
    // complaint about the name, which fixes the order of the checks.
    struct Case {
        std::function<std::string()> run;
        std::string error;
    } cases[] = {
        { [&] { return err(qv_secret_set(vault(), "bad", "")); }, "secret name `bad` invalid: must start with uppercase letter or underscore" },
        { [&] { return err(qv_secret_set(vault(), "OK", "")); }, "secret value cannot be empty" },
        { [&] { return err(qv_secret_delete(vault(), "MISSING")); }, "secret `MISSING` not found" },
        { [&] { return err(qv_secret_delete(vault(), "")); }, "secret name cannot be empty" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.error);
        EXPECT_EQ(vault_bytes(), before);
    }
}

TEST_F(Secrets, EmptyVaultListsAndDumpsWithoutWriting)
{
    EXPECT_TRUE(qv_secret_list(vault())->empty());
    EXPECT_EQ(*qv_secret_debug_dump(vault()), "[]");
    // Listing and dumping are reads, so neither may create the vault file.
    EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

TEST_F(Secrets, DeleteRemovesEveryDuplicate)
{
    // Setting a name twice replaces the entry, so duplicates have to be written into the file
    // directly. Plain JSON works because the vault also reads files without an envelope.
    write_raw(R"([{"name":"D","value":"1","created_at":"epoch:1"},{"name":"D","value":"2","created_at":"epoch:1"}])");
    EXPECT_TRUE(qv_secret_delete(vault(), "D"));
    EXPECT_TRUE(qv_secret_list(vault())->empty());
}

TEST_F(Secrets, ExpansionReplacesAndAudits)
{
    ASSERT_TRUE(qv_secret_set(vault(), "TOKEN", "tok-value"));
    ASSERT_TRUE(qv_secret_set(vault(), "USER", "alice"));
    ASSERT_TRUE(qv_secret_set(vault(), "OUTER", "[<<secret:USER>>]"));
    // UTF-8 for U+200B, the zero width space expected on both sides of the marker for an unknown
    // secret.
    const std::string zw = "\xE2\x80\x8B";
    // TOKEN used twice in one text is audited once, and names are audited in order of first use.
    // Names are upper-cased before the lookup, where the German sharp s becomes SS. A placeholder
    // without its closing brackets stays as text. OUTER's value holds a placeholder itself, which
    // is expanded in turn, so both OUTER and USER are audited.
    struct Case {
        std::string input;
        std::string output;
        std::vector<std::string> audited;
    } cases[] = {
        { "plain text", "plain text", {} },
        { "a <<secret:TOKEN>> b <<secret:TOKEN>>", "a tok-value b tok-value", { "TOKEN" } },
        { "<<secret:USER>>:<<secret:TOKEN>>", "alice:tok-value", { "USER", "TOKEN" } },
        { "x<<secret:stra\xC3\x9F" "e>>", "x" + zw + "<<unknown-secret:STRASSE>>" + zw, {} },
        { "<<secret:>>", zw + "<<unknown-secret:>>" + zw, {} },
        { "cut <<secret:TOKEN", "cut <<secret:TOKEN", {} },
        { "<<secret:OUTER>>", "[alice]", { "OUTER", "USER" } },
    };
    for (const auto& c : cases) {
        // The log grows from case to case, so each one looks only at the lines added after this
        // count.
        auto before = audit_lines(data_dir()).size();
        auto vault_before = vault_bytes();
        auto r = qv_secret_expand(vault(), ephemerals, c.input);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.output) << c.input;
        auto lines = audit_lines(data_dir());
        // Has to stop the test on a mismatch, since the loop below indexes the new lines by the
        // expected count.
        ASSERT_EQ(lines.size() - before, c.audited.size()) << c.input;
        for (size_t i = 0; i < c.audited.size(); ++i)
            EXPECT_EQ(audit_name(lines[before + i]), c.audited[i]);
        // With no secret used there is no stamp to save, so the vault must not be rewritten.
        if (c.audited.empty()) {
            EXPECT_EQ(vault_bytes(), vault_before) << c.input;
        }
    }
    // The cases above have used all three secrets by now, so each must carry a stamp.
    auto listed = *qv_secret_list(vault());
    for (const auto& s : listed)
        EXPECT_TRUE(s.last_used_at) << s.name;
    // The log records names only; no expanded value may reach it.
    auto log = *fs::read_file(data_dir() / "secrets.audit.log");
    EXPECT_EQ(log.find("tok-value"), std::string::npos);
    EXPECT_EQ(log.find("alice"), std::string::npos);
    EXPECT_EQ(mode_of(data_dir() / "secrets.audit.log"), 0600u);
}

TEST_F(Secrets, TextWithoutPlaceholdersCreatesNoAuditFile)
{
    // The opening mark alone is no placeholder, so nothing is looked up and no log is created.
    ASSERT_TRUE(qv_secret_expand(vault(), ephemerals, "nothing <<secret:here"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "secrets.audit.log"));
}

TEST_F(Secrets, ExpansionOfLoopsStops)
{
    // Three shapes of loop: a value naming itself, two values naming each other, and one whose
    // placeholders double with each replacement.
    ASSERT_TRUE(qv_secret_set(vault(), "SELF", "again <<secret:SELF>>"));
    ASSERT_TRUE(qv_secret_set(vault(), "PING", "<<secret:PONG>>"));
    ASSERT_TRUE(qv_secret_set(vault(), "PONG", "<<secret:PING>>"));
    ASSERT_TRUE(qv_secret_set(vault(), "DOUBLE", "<<secret:DOUBLE>><<secret:DOUBLE>>"));
    const std::string bound = fmt::format(
        "secret expansion stopped after {} replacements beyond the input's own: a secret value refers to itself or to another in a loop",
        MAX_REPLACEMENTS);
    // A is not stored yet, so the last input also shows that unknown placeholders around a loop do
    // not hide the error.
    for (const char* input : { "<<secret:SELF>>", "<<secret:PING>>", "<<secret:DOUBLE>>", "<<secret:A>> <<secret:SELF>> <<secret:A>>" }) {
        auto r = qv_secret_expand(vault(), ephemerals, input);
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error().message, bound);
    }
    // A stopped loop records nothing: no audit line, no last-use stamp.
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "secrets.audit.log"));
    auto listed = qv_secret_list(vault());
    ASSERT_TRUE(listed);
    for (const auto& s : *listed)
        EXPECT_FALSE(s.last_used_at) << s.name;
    // Placeholders written in the input do not count against the bound, however many.
    ASSERT_TRUE(qv_secret_set(vault(), "A", "a"));
    std::string wide, expected;
    // Three times the bound, all written in the input itself, so a bound that counted these would
    // fail here.
    for (size_t i = 0; i < 3 * MAX_REPLACEMENTS; ++i) {
        wide += "<<secret:A>>,";
        expected += "a,";
    }
    EXPECT_EQ(*qv_secret_expand(vault(), ephemerals, wide), expected);
    // A long finite chain below the bound still expands fully.
    // A finite chain as deep as the bound still expands fully.
    auto entries = *vault().read();
    // C0 is named by the input and each later entry by the value before it, so N entries cost N -
    // 1 replacements beyond the input's own and stay within the bound. Writing the list in one go
    // saves a vault write per entry.
    for (size_t i = 0; i < MAX_REPLACEMENTS; ++i)
        entries.push_back(SecretEntry { fmt::format("C{}", i), i + 1 < MAX_REPLACEMENTS ? fmt::format("<<secret:C{}>>", i + 1) : "end",
                                        "epoch:1", std::nullopt });
    ASSERT_TRUE(vault().write(entries));
    EXPECT_EQ(*qv_secret_expand(vault(), ephemerals, "<<secret:C0>>"), "end");
    // The size bound: one value repeated until the text would pass the limit.
    ASSERT_TRUE(qv_secret_set(vault(), "BIG", std::string(1 << 20, 'x')));
    std::string many;
    for (int i = 0; i < 17; ++i)
        many += "<<secret:BIG>>";
    auto r = qv_secret_expand(vault(), ephemerals, many);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("secret expansion stopped: the expanded text would exceed {} bytes", MAX_EXPANDED_BYTES));
}

TEST_F(Secrets, FriendlyOnceSecretIsTakenOnlyOnce)
{
    ASSERT_TRUE(ephemerals.set(vault(), "otp", "111", "once", "token"));
    // Placeholders are resolved from left to right: the first takes the secret out of the pool and
    // the second finds nothing.
    EXPECT_EQ(*qv_secret_expand(vault(), ephemerals, "<<secret:OTP>> <<secret:OTP>>"), "111 \xE2\x80\x8B<<unknown-secret:OTP>>\xE2\x80\x8B");
    ASSERT_TRUE(qv_secret_set(vault(), "OTP", "from-vault"));
    ASSERT_TRUE(ephemerals.set(vault(), "otp", "222", "once", "token"));
    // The pool is asked before the vault. Once its single use is spent, the same name falls
    // through to the stored value, within the same text.
    EXPECT_EQ(*qv_secret_expand(vault(), ephemerals, "<<secret:OTP>>,<<secret:OTP>>"), "222,from-vault");
    auto lines = audit_lines(data_dir());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(audit_name(lines.back()), "OTP");
}

TEST(FriendlyNames, FromLabels)
{
    // Spaces and dashes act as separators: runs of them become one underscore and those at the
    // ends vanish, while underscores typed in the label stay, as in "a__b". Other characters are
    // dropped, so "a/b\c" gives ABC. A leading digit gets an underscore in front. If nothing
    // usable is left, a recognised kind supplies the name, and failing that it is SECRET.
    struct Case {
        std::string label, kind, name;
    } cases[] = {
        { "GitHub token", "token", "GITHUB_TOKEN" }, { "  my-api key ", "key", "MY_API_KEY" },
        { "2fa code", "", "_2FA_CODE" }, { "a--b", "", "A_B" }, { "a__b", "", "A__B" }, { "abc-", "", "ABC" },
        { "-lead", "", "LEAD" }, { "$$$", "password", "PASSWORD" }, { "\xC3\xA9t\xC3\xA9", "api", "T" },
        { "\xC3\xA9", "api", "SECRET" }, { "", "", "SECRET" }, { "", "PASSWORD", "PASSWORD" }, { "", " key", "SECRET" },
        { "a/b\\c\n", "", "ABC" }, { "___", "url", "URL" },
    };
    for (const auto& c : cases) {
        auto name = secrets_friendly::base_name(c.label, c.kind);
        EXPECT_EQ(name, c.name) << c.label;
        // A friendly secret can be saved to the vault, so each generated name must also pass the
        // vault's own rule.
        EXPECT_TRUE(validate_secret_name(name)) << name;
    }
}

TEST_F(Secrets, FriendlySaveChecksAndLifetimes)
{
    using namespace secrets_friendly;
    // Both the value and the lifetime are wrong here, and the value is reported first. The next
    // call shows that lifetimes are case-sensitive.
    auto bad = ephemerals.set(vault(), "x", "", "Once", "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "secret value cannot be empty");
    bad = ephemerals.set(vault(), "x", "v", "Once", "");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unknown lifetime `Once`: must be once | per_session | vault");
    EXPECT_TRUE(ephemerals.list().empty());

    // A name already taken in the pool gets a suffix, starting at _2. Taking PIN removes it, so
    // the next save gets the plain name back.
    EXPECT_EQ(ephemerals.set(vault(), "pin", "1", "once", "")->name, "PIN");
    EXPECT_EQ(ephemerals.set(vault(), "pin", "2", "once", "")->name, "PIN_2");
    EXPECT_EQ(ephemerals.set(vault(), "pin", "3", "once", "")->name, "PIN_3");
    EXPECT_EQ(*ephemerals.take("PIN"), "1");
    EXPECT_EQ(ephemerals.set(vault(), "pin", "4", "once", "")->name, "PIN");

    ASSERT_TRUE(ephemerals.set(vault(), "s1", "a", "per_session", ""));
    ASSERT_TRUE(ephemerals.set(vault(), "s2", "b", "per_session", ""));
    // Unlike a once secret, a per_session one can be taken again and again.
    EXPECT_EQ(*ephemerals.take("S1"), "a");
    EXPECT_EQ(*ephemerals.take("S1"), "a");
    // KEPT is already in the vault, and saving with the vault lifetime replaces it under the same
    // name instead of adding KEPT_2. The kind comes back in lower case.
    ASSERT_TRUE(qv_secret_set(vault(), "KEPT", "old"));
    auto v = ephemerals.set(vault(), "kept", "new-value", "vault", "PASSWORD");
    ASSERT_TRUE(v);
    EXPECT_EQ(OrderedJson(*v).dump(),
              fmt::format(R"({{"name":"KEPT","lifetime":"vault","ephemeral":false,"value_len":9,"created_at":"{}","kind":"password"}})",
                          v->created_at));
    auto list = *qv_secret_list(vault());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].last_used_at);
    // A secret with the vault lifetime is held in the pool as well as in the vault.
    EXPECT_EQ(*ephemerals.take("KEPT"), "new-value");

    auto listed = OrderedJson(ephemerals.list()).dump();
    // The one-letter values are searched for with their quotes, since a bare a or b would match
    // ordinary words in the JSON.
    for (const char* value : { "new-value", "\"a\"", "\"b\"" })
        EXPECT_EQ(listed.find(value), std::string::npos) << value;
    // S1 and S2 go with the session. clear_all then drops the once secrets but leaves KEPT, which
    // is the one still listed.
    EXPECT_EQ(ephemerals.clear_session(), 2u);
    EXPECT_EQ(ephemerals.clear_all(), 3u); // PIN, PIN_2, PIN_3... minus the one taken
    EXPECT_EQ(ephemerals.list().size(), 1u);
    // A vault-lifetime secret deleted from the vault still expands from the pool.
    ASSERT_TRUE(qv_secret_delete(vault(), "KEPT"));
    EXPECT_EQ(*qv_secret_expand(vault(), ephemerals, "<<secret:KEPT>>"), "new-value");
}

TEST(FriendlyRecords, SetResultKeepsItsKeyOrder)
{
    OrderedJson out;
    // Filled in by hand, with no vault or pool, so the text depends on nothing but the conversion.
    to_json(out, secrets_friendly::FriendlySetResult { "GITHUB_TOKEN", "vault", false, 40, "epoch:1700000000", "token" });
    EXPECT_EQ(dump_compact(out),
              R"({"name":"GITHUB_TOKEN","lifetime":"vault","ephemeral":false,"value_len":40,"created_at":"epoch:1700000000","kind":"token"})");
}

} // namespace
} // namespace qv::secrets
