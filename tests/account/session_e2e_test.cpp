// Sign-in, relogin and sign-out end to end.

#include "shell_config/shell_config.h"
#include "credential_store/credential_store.h"
#include "e2e_fixture.h"
#include "support/fake_cloud/account.h"

namespace qv::account_tests {
namespace {

// The tests run account commands in a session against a fake cloud and check each outcome from
// several sides: the reply taken apart by ok_of and err_of, the lines on stderr, the requests the
// cloud recorded, and in places the keyring and the files under home. Steps inside a test build on
// each other: a login provides the token and the cached credentials, silent_relogin reads those
// credentials, and vora_logout removes them. A reply queued with cloud.enqueue answers the next
// matching request. Request counts then tell whether a command went to the cloud, used a cache or
// stopped before sending.
TEST_F(Account, LoginPlanReloginLogout)
{
    auto s = session();
    // The e-mail is typed with outer spaces and posted without them, while the password keeps its
    // spaces, since they may be part of it: " pw " must arrive as " pw ".
    EXPECT_EQ(ok_of(s->call("vora_login", login_args("  user@example.com ", " pw "))), login_info());
    auto posted = cloud.requests("POST", "/v1/users/login");
    // This has to be an ASSERT, because the next lines index posted[0] and an empty list must end
    // the test first.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"email":"user@example.com","password":" pw "})");
    EXPECT_EQ(posted[0].header("content-type"), "application/json");
    EXPECT_EQ(posted[0].header("accept"), "application/json");
    EXPECT_TRUE(s->stderr_has("[quorvane] vora_login: success — user=user@example.com, tier=pro, key_source=Env"));
    EXPECT_TRUE(s->stderr_has("[quorvane] tier: published QV_USER_TIER=pro"));
    EXPECT_TRUE(s->stderr_has("[quorvane] auto_relogin: stashed cached creds for endpoint=" + cloud.base_url()));
    // The token is in the environment now: the provider-key gate opens.
    EXPECT_EQ(s->call("qv_list_provider_keys")["ok"].size(), 13u);

    // This first read after the login goes to the cloud, hence from_cache is false. The plan
    // equals the tier that the login published, and tier_changed is false.
    EXPECT_EQ(ok_of(s->call("qv_get_tier")), R"({"tier":"pro","plan_code":"pro_monthly","email":"user@example.com","from_cache":false,"tier_changed":false})");
    EXPECT_EQ(cloud.requests("GET", "/v1/auth/me").at(0).header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN);
    // Must follow qv_get_tier, whose answer it reuses: from_cache is true here. Doubled braces are
    // fmt's escape for literal ones, and the x delimiter is needed because the text contains a
    // closing parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_EQ(ok_of(s->call("qv_get_user_info")),
              fmt::format(R"x({{"tier":"pro","plan_code":"pro_monthly","email":"user@example.com","endpoint":"{}","from_cache":true,"tier_changed":false,"cache_age":"cached (under 5 min old)"}})x",
                          cloud.base_url()));
    EXPECT_EQ(ok_of(s->call("qv_get_quota")), R"({"used":150,"limit":1000})");
    // Still one request after three commands, so the user info came from the cache and the quota
    // did not ask this route.
    EXPECT_EQ(cloud.count("GET", "/v1/auth/me"), 1u);

    // No arguments are passed: the e-mail and password come from what the login cached.
    EXPECT_EQ(ok_of(s->call("silent_relogin")), login_info());
    // The cloud keeps the whole history, so index 0 is still the first login and index 1 is the
    // relogin. Its body must match the first one, including the spaces around the password.
    posted = cloud.requests("POST", "/v1/users/login");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].body, R"({"email":"user@example.com","password":" pw "})");

    EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    EXPECT_TRUE(s->stderr_has("[quorvane] vora_logout: complete"));
    EXPECT_FALSE(s->stderr_has("vora_logout: killing launcher sidecar"));
    // Signing out closes the provider-key gate that the login had opened.
    EXPECT_EQ(err_of(s->call("qv_list_provider_keys")), SIGN_IN_FIRST);
    EXPECT_EQ(err_of(s->call("qv_get_quota")), "not logged in");
    // With the cached credentials gone, a relogin is a quiet null and not an error. The count
    // below stays at 2, which shows that nothing was posted.
    EXPECT_EQ(ok_of(s->call("silent_relogin")), "null");
    EXPECT_EQ(cloud.count("POST", "/v1/users/login"), 2u);
}

// The demo account's cloud: it refuses a wrong password in its own words and names the
// account (a name besides its address).
TEST_F(Account, WrongPasswordInTheCloudsWordsAndTheAccountByItsAddress)
{
    qv::testing::fake_cloud::demo_account_routes(cloud, "demo@example.com", "right-pw");
    auto s = session();
    // The refusal comes first, so the login after it also shows that a failed attempt does not
    // block a later good one in the same session.
    EXPECT_EQ(err_of(s->call("vora_login", login_args("demo@example.com", "wrong-pw"))),
              "Login request failed: HTTP 401 — Invalid email or password");
    ASSERT_EQ(ok_of(s->call("vora_login", login_args("demo@example.com", "right-pw"))), login_info("demo@example.com"));
    // Both commands must report the address and not the account's other name. The whole reply is
    // printed on a mismatch.
    auto info = s->call("qv_get_user_info");
    EXPECT_EQ(info["ok"]["email"], "demo@example.com") << info.dump();
    EXPECT_EQ(s->call("qv_get_tier")["ok"]["email"], "demo@example.com");
}

// Each block ends its session before the next one starts, so whatever a later block finds was kept
// outside the session. The order matters: the first block fills the cache that the others read,
// and the last one empties it.
TEST_F(Account, CachedCredentialsAcrossProcessesAndEndpoints)
{
    {
        auto s = session();
        ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
    }
    {
        auto s = session();
        EXPECT_EQ(ok_of(s->call("silent_relogin")), login_info());
        // For a reply without an error, err_of returns the reply itself wrapped in "<no err:
        // ...>". Expecting that text therefore means the command succeeded, which takes a restored
        // token. The command runs twice here, and both replies have to be identical.
        EXPECT_EQ(err_of(s->call("qv_secret_list")), "<no err: " + s->call("qv_secret_list").dump() + ">");
    }
    // Same server and port under another spelling of the host. The credentials are bound to the
    // endpoint text, so even this counts as a different endpoint.
    auto other = "http://localhost:" + std::to_string(cloud.port());
    {
        auto s = session({ { "VORA_API_URL", other } });
        // The first address in the message is the one stored with the credentials, the second is
        // the one this session uses.
        EXPECT_EQ(err_of(s->call("silent_relogin")),
                  fmt::format("failed to load cached credentials: cached credentials were issued for {}, not {}", cloud.base_url(), other));
    }
    {
        auto s = session();
        // The cache stayed; a login without remember removes it.
        EXPECT_EQ(ok_of(s->call("silent_relogin")), login_info());
        // The last argument is remember. The login itself still succeeds with false, but the
        // credentials cached earlier are dropped, so the relogin below has nothing to use.
        ASSERT_EQ(ok_of(s->call("vora_login", login_args("user@example.com", "pw", false))), login_info());
        EXPECT_EQ(ok_of(s->call("silent_relogin")), "null");
    }
}

TEST_F(Account, LoginFailuresChangeNothing)
{
    // Longer than the 300 characters that the error message keeps, so the "500 long body" case can
    // check the cut.
    std::string long_body(400, 'x');
    // The token is a number, which counts as no token. The padding takes the text past the 200
    // characters that this message quotes.
    std::string long_json = R"({"token":5,"pad":")" + std::string(300, 'y') + R"("})";
    struct Case {
        std::string name;
        // Empty for input that must be rejected before any request is sent; the loop then expects
        // the request count to stay the same.
        std::optional<Reply> reply;
        Json args;
        std::string error; // exact, or a prefix when it ends in "*"
    } cases[] = {
        { "blank email", std::nullopt, login_args("   "), "Please enter a valid email address." },
        { "no at sign", std::nullopt, login_args("nobody"), "Please enter a valid email address." },
        { "empty password", std::nullopt, login_args("a@b.c", ""), "Password cannot be empty." },
        { "401", Reply::json(401, { { "error", "bad password" } }), login_args(), "Login request failed: HTTP 401 — bad password" },
        { "422 detail list", Reply::json(422, { { "detail", Json::array({ Json { { "msg", "email too long" } }, Json { { "msg", "password too short" } } }) } }), login_args(),
          "Login request failed: HTTP 422 — email too long; password too short" },
        { "401 JSON without a message", Reply::json(401, { { "code", 7 } }), login_args(), R"(Login request failed: HTTP 401 — {"code":7})" },
        { "500 long body", Reply::text(500, long_body), login_args(), "Login request failed: HTTP 500 — " + long_body.substr(0, 300) },
        { "not JSON", Reply::text(200, "<html>"), login_args(), "Login response could not be parsed: *" },
        { "no token", Reply::json(200, { { "user", Json::object() } }), login_args(),
          R"(Login succeeded but no token in response. Server said: {"user":{}})" },
        { "token not a string", Reply::text(200, long_json), login_args(),
          "Login succeeded but no token in response. Server said: " + long_json.substr(0, 200) },
        { "token with NUL", Reply::text(200, R"({"token":"abc\u0000def"})"), login_args(),
          "Login succeeded but the token cannot be used (it contains a NUL byte)." },
        { "body not UTF-8", Reply::text(200, "\xff\xfe{}"), login_args(), "Login request failed: read body: response body is not valid UTF-8" },
        { "401 body not UTF-8", Reply::text(401, "\xff"), login_args(), "Login request failed: HTTP 401 — (no body)" },
        { "wrong type", std::nullopt, Json { { "email", 5 }, { "password", "p" }, { "remember", true } },
          "invalid args `email` for command `vora_login`: *" },
        { "remember as text", std::nullopt, Json { { "email", "a@b" }, { "password", "p" }, { "remember", "yes" } },
          "invalid args `remember` for command `vora_login`: *" },
    };
    // One session serves all cases, so state leaked by one failure would show up in the checks of
    // this or a later case.
    auto s = session();
    for (const auto& c : cases) {
        // The count is cumulative over the test, so each case compares against its own starting
        // value: from 4 it must become 5 with a reply and stay 4 without one.
        auto before = cloud.count("POST", "/v1/users/login");
        if (c.reply)
            cloud.enqueue("POST", "/v1/users/login", *c.reply);
        auto error = err_of(s->call("vora_login", c.args));
        // A trailing "*" is cut off and the rest compared as a prefix, for messages whose tail is
        // a parser's own wording.
        if (c.error.ends_with("*"))
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(cloud.count("POST", "/v1/users/login"), before + (c.reply ? 1 : 0)) << c.name;
        // The closed gate shows that no token was published by the failed login.
        EXPECT_EQ(err_of(s->call("qv_list_provider_keys")), SIGN_IN_FIRST) << c.name;
        // Null, and not an error, means the failed login cached no credentials either.
        EXPECT_EQ(ok_of(s->call("silent_relogin")), "null") << c.name;
    }

    // An answer without the user block: the typed e-mail (trimmed) and the free plan.
    cloud.enqueue("POST", "/v1/users/login", Reply::json(200, { { "token", FakeCloud::DEFAULT_TOKEN } }));
    EXPECT_EQ(ok_of(s->call("vora_login", login_args(" me@x.org "))), login_info("me@x.org", "free"));
    // A tier of the wrong type falls back to the free plan and does not fail the login, unlike a
    // token of the wrong type. The missing e-mail is again filled from the typed one.
    cloud.enqueue("POST", "/v1/users/login", Reply::json(200, { { "token", FakeCloud::DEFAULT_TOKEN }, { "user", { { "tier", 3 } } } }));
    EXPECT_EQ(ok_of(s->call("vora_login", login_args("me@x.org"))), login_info("me@x.org", "free"));

    // A relogin the cloud refuses leaves the token in place.
    cloud.enqueue("POST", "/v1/users/login", Reply::json(401, { { "error", "expired" } }));
    // This relogin uses the credentials cached by the successful login just above; without them it
    // would return null and leave the queued 401 unused.
    EXPECT_EQ(err_of(s->call("silent_relogin")), "silent relogin HTTP failed: HTTP 401 — expired");
    EXPECT_EQ(s->call("qv_list_provider_keys")["ok"].size(), 13u);
    cloud.enqueue("POST", "/v1/users/login", Reply::json(200, { { "user", Json::object() } }));
    // A 200 without a token is an error here too, but with the relogin's own wording and without
    // quoting the server.
    EXPECT_EQ(err_of(s->call("silent_relogin")), "silent relogin succeeded but no token in response");
    cloud.enqueue("POST", "/v1/users/login", Reply::text(200, "nope"));
    EXPECT_TRUE(err_of(s->call("silent_relogin")).starts_with("silent relogin response could not be parsed: "));
}

// The cached credentials live in the real keyring of this program's private session, which
// the driver shares: broken entries there are reported by the relogin and left as they are.
TEST_F(Account, BrokenCachedCredentialsAreReportedAndKept)
{
    // The test opens the same store that the session uses, so it can change entries between two
    // commands.
    auto store = credential_store::make_secret_service_store();
    const std::string service(shell_config::IDENTIFIER);
    auto s = session();
    ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
    auto key = store->get(service, "cached-creds-key");
    auto envelope = store->get(service, "cached-creds");
    // The results have two layers: the outer one tells whether the read worked, the inner one
    // whether an entry exists. Both are checked before the double dereferences below.
    ASSERT_TRUE(key && *key && envelope && *envelope);
    auto doc = *parse_json(**envelope);
    const std::string endpoint = doc["endpoint"];
    ASSERT_EQ(endpoint, cloud.base_url());
    // Rebuilds an envelope with one part swapped, keeping the other fields valid so that a case
    // breaks a single thing.
    auto with = [&](std::string ep, std::string blob) { return dump_compact(OrderedJson { { "endpoint", ep }, { "blob", blob } }); };
    std::string other = "http://localhost:" + std::to_string(cloud.port());
    // The cases separate the stages of loading. A 31-byte key is corrupt, while a wrong key of 32
    // bytes gets as far as decryption. A blob that is not base64 is corrupt, while 27 decoded
    // bytes fail to decrypt. The last case has a foreign endpoint as well, yet the missing blob is
    // reported, so the envelope's fields are read before the endpoint is compared.
    struct Case {
        std::string name, key, envelope, error;
    } cases[] = {
        { "key not base64", "%%%", **envelope, "keychain entry corrupt" },
        { "key of 31 bytes", base64::encode(std::string(31, 'k')), **envelope, "keychain entry corrupt" },
        { "fresh key, old envelope", base64::encode(std::string(32, 'k')), **envelope, "cached credentials failed to decrypt" },
        { "endpoint edited", **key, with(other, doc["blob"]), fmt::format("cached credentials were issued for {}, not {}", other, endpoint) },
        { "blob of 27 bytes", **key, with(endpoint, base64::encode(std::string(27, 'b'))), "cached credentials failed to decrypt" },
        { "blob not base64", **key, with(endpoint, "!!"), "keychain entry corrupt" },
        { "envelope not JSON", **key, "{", "invalid creds envelope: *" },
        { "blob missing", **key, R"({"endpoint":"x"})", "invalid creds envelope: missing field `blob`" },
    };
    // Snapshot taken after the login, to show later that a failed relogin changes no file. The log
    // is left out because it may grow with any command.
    auto files = files_under(home.path());
    files.erase(".quorvane/quorvane.log");
    for (const auto& c : cases) {
        // Both entries are written for every case, so no case depends on what the one before left
        // behind.
        ASSERT_TRUE(store->set(service, "cached-creds-key", c.key)) << c.name;
        ASSERT_TRUE(store->set(service, "cached-creds", c.envelope)) << c.name;
        auto posts = cloud.count("POST", "/v1/users/login");
        auto error = err_of(s->call("silent_relogin"));
        auto expected = "failed to load cached credentials: " + c.error;
        if (expected.ends_with("*"))
            EXPECT_TRUE(error.starts_with(expected.substr(0, expected.size() - 1))) << c.name << ": " << error;
        else
            EXPECT_EQ(error, expected) << c.name;
        // The load fails before anything is sent, so the count of logins must not move.
        EXPECT_EQ(cloud.count("POST", "/v1/users/login"), posts) << c.name;
        // A broken entry is neither deleted nor repaired; both must still hold exactly what the
        // test wrote.
        EXPECT_EQ(*store->get(service, "cached-creds-key"), c.key) << c.name;
        EXPECT_EQ(*store->get(service, "cached-creds"), c.envelope) << c.name;
        auto now = files_under(home.path());
        now.erase(".quorvane/quorvane.log");
        EXPECT_EQ(now, files) << c.name;
    }
    // A key entry without its envelope counts as nothing cached.
    ASSERT_TRUE(store->remove(service, "cached-creds"));
    // The key left by the last case is the valid one, so only the missing envelope makes this
    // null.
    EXPECT_EQ(ok_of(s->call("silent_relogin")), "null");
    // Signing out removes what is left.
    EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    // The outer dereference reaches the inner layer, which is empty when no entry exists.
    EXPECT_FALSE(*store->get(service, "cached-creds-key"));
}

TEST_F(Account, RefusedTokenLeavesThePlanCacheAndFilesAlone)
{
    auto s = session();
    ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
    auto files = files_under(home.path());
    files.erase(".quorvane/quorvane.log");
    // The columns in the parse errors count from 1. The valid object in the last case is 28
    // characters long, so the NUL after it is reported at column 29: text after a complete object
    // is an error and is not ignored.
    struct Case {
        std::string name;
        Reply reply;
        std::string error; // exact, or a prefix when it ends in "*"
    } cases[] = {
        { "expired token", Reply::json(401, { { "error", "token expired" } }), "/v1/auth/me: HTTP status 401*" },
        { "server error", Reply::text(500, "oops"), "/v1/auth/me: HTTP status 500*" },
        { "not JSON", Reply::text(200, "<html>"), "parse /v1/auth/me: *" },
        { "no tier", Reply::json(200, { { "plan_code", "x" } }), "parse /v1/auth/me: missing field `tier`" },
        { "tier a number", Reply::json(200, { { "tier", 3 } }), "parse /v1/auth/me: invalid type: integer `3`, expected a string for field `tier`" },
        { "email a number", Reply::json(200, { { "tier", "pro" }, { "email", 1 } }),
          "parse /v1/auth/me: invalid type: integer `1`, expected a string for field `email`" },
        // The reader's words quote the byte that is not UTF-8; the answer shows it replaced.
        { "not UTF-8", Reply::text(200, "[\xff]"),
          "parse /v1/auth/me: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: "
          "'[\xef\xbf\xbd'" },
        { "a NUL and more", Reply::text(200, std::string(R"({"tier":"pro","email":"a@b"})") + '\0' + " and more"),
          "parse /v1/auth/me: parse error at line 1, column 29: *" },
    };
    for (const auto& c : cases) {
        for (const char* command : { "qv_get_tier", "qv_get_user_info" }) {
            // Queued once per command, since each of the two must fetch for itself. A failure that
            // got cached would let the second command answer without using its reply.
            cloud.enqueue("GET", "/v1/auth/me", c.reply);
            auto error = err_of(s->call(command));
            if (c.error.ends_with("*"))
                EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << " " << command << ": " << error;
            else
                EXPECT_EQ(error, c.error) << c.name << " " << command;
        }
        auto now = files_under(home.path());
        now.erase(".quorvane/quorvane.log");
        EXPECT_EQ(now, files) << c.name;
    }
    // The failures cached nothing: the next read goes to the cloud, the one after is cached.
    auto gets = cloud.count("GET", "/v1/auth/me");
    // The two reads must stay in this order: the first fills the cache and the second uses it,
    // which adds exactly one request.
    EXPECT_EQ(s->call("qv_get_tier")["ok"]["from_cache"], false);
    EXPECT_EQ(s->call("qv_get_tier")["ok"]["from_cache"], true);
    EXPECT_EQ(cloud.count("GET", "/v1/auth/me"), gets + 1);
}

TEST_F(Account, StartUpRestoresStoredProviderKeys)
{
    {
        auto s = session();
        ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
        ASSERT_TRUE(s->call("qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "sk-restored-1" } }).contains("ok"));
        // A key stored through the generic secret commands counts too; other names do not.
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "GROQ_API_KEY" }, { "value", "gsk-2" } }).contains("ok"));
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "NOT_A_PROVIDER" }, { "value", "x" } }).contains("ok"));
        // Waits for the event to arrive before going on, so that signing out and ending the
        // session cannot overtake it.
        ASSERT_TRUE(cloud.wait_for("POST", "/v1/telemetry/byok-event"));
        // The keys are stored before signing out and still restored at the next start, so a logout
        // must leave them in the vault.
        ASSERT_EQ(ok_of(s->call("vora_logout")), "null");
    }
    auto s = session({}, { "--setup" });
    // Two of the three stored secrets count: the openai key and GROQ_API_KEY. NOT_A_PROVIDER stays
    // out, and no login is needed in this session.
    EXPECT_TRUE(s->stderr_has("[quorvane] provider-keys: restored 2 BYO keys from vault into process env"));
}

TEST_F(Account, LoginTimesOut)
{
    // The cloud takes the request but does not answer, so the login can end only through the
    // client's own time limit.
    cloud.enqueue("POST", "/v1/users/login", Reply::hang());
    auto s = session();
    auto error = err_of(s->call("vora_login", login_args()));
    EXPECT_TRUE(error.starts_with("Login request failed: ")) << error;
    // Searched for inside the message, because other text stands between the prefix and the
    // timeout's wording.
    EXPECT_NE(error.find("timed out after 100"), std::string::npos) << error;
    // A timeout counts as a failed login: no token is published and the gate stays closed.
    EXPECT_EQ(err_of(s->call("qv_list_provider_keys")), SIGN_IN_FIRST);
}

} // namespace
} // namespace qv::account_tests
