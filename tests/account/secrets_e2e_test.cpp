// Secrets, provider keys and hostile inputs end to end.

#include <set>
#include <thread>

#include "e2e_fixture.h"

namespace qv::account_tests {
namespace {

// Two sessions share one home folder: the first stores a secret of each lifetime and two provider
// keys, the second checks what survived a restart. Only after both have ended and signed out are
// the files searched for the values.
TEST_F(Account, WholeSessionKeepsSecretsOutOfEveryFile)
{
    // Used by index below: 0 is stored by name, 1 to 3 through the friendly form as once,
    // per_session and vault, and 4 and 5 are provider keys. The texts are distinctive, so that a
    // match in a file is not a coincidence.
    const std::vector<std::string> secrets = { "vault-value-7f3a9c", "once-value-51d2e8", "session-value-c0ffee", "kept-value-9b8a7c",
                                               "sk-provider-key-4e5f6a7b", "ollama-key-0d0e0f" };
    const std::string password = "hunter2-login-password-31a7";
    {
        auto s = session();
        ASSERT_EQ(ok_of(s->call("vora_login", login_args("user@example.com", password))), login_info());
        // While signed in the gateway configuration holds the token once, as the provider key.
        auto chat = *fs::read_file(home / ".quorvane/chat.json");
        EXPECT_EQ((*parse_json(chat))["models"]["providers"]["vora"]["apiKey"], FakeCloud::DEFAULT_TOKEN);
        auto first = chat.find(FakeCloud::DEFAULT_TOKEN);
        // Searching again from one position past the first match finds nothing, so the token
        // occurs exactly once.
        EXPECT_EQ(chat.find(FakeCloud::DEFAULT_TOKEN, first + 1), std::string::npos);
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "DB_PASSWORD" }, { "value", secrets[0] } }).contains("ok"));
        ASSERT_TRUE(s->call("qv_secret_set_friendly", { { "label", "otp" }, { "value", secrets[1] }, { "lifetime", "once" }, { "kind", "token" } })
                        .contains("ok"));
        ASSERT_TRUE(s->call("qv_secret_set_friendly",
                            { { "label", "session pass" }, { "value", secrets[2] }, { "lifetime", "per_session" }, { "kind", "password" } })
                        .contains("ok"));
        ASSERT_TRUE(
            s->call("qv_secret_set_friendly", { { "label", "kept" }, { "value", secrets[3] }, { "lifetime", "vault" }, { "kind", "key" } })
                .contains("ok"));
        // The names come from the labels: "otp" is reached as OTP and "session pass" as
        // SESSION_PASS. One call expands all three lifetimes in use so far.
        EXPECT_EQ(ok_of(s->call("qv_secret_expand", { { "input", "<<secret:DB_PASSWORD>>|<<secret:OTP>>|<<secret:SESSION_PASS>>" } })),
                  Json(secrets[0] + "|" + secrets[1] + "|" + secrets[2]).dump());

        auto set = s->call("qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", secrets[4] }, { "baseUrl", nullptr } });
        ASSERT_TRUE(set.contains("ok")) << set.dump();
        EXPECT_EQ(set["ok"]["summary"]["base_url"], nullptr);
        // The event is sent in the background, so the test waits for it. It is taken before the
        // second provider is saved, so it can only belong to openai.
        auto event = cloud.wait_for("POST", "/v1/telemetry/byok-event");
        ASSERT_TRUE(event);
        // Compared as one exact string, so field order counts and no extra field, such as the key
        // itself, could slip in.
        EXPECT_EQ(event->body,
                  R"({"event":"byok_key_saved","provider_id":"openai","env_var":"OPENAI_API_KEY","has_base_url_override":false,"app_version":"v1.2.0-di57.44"})");
        EXPECT_EQ(event->header("authorization"), std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN);
        EXPECT_EQ(event->header("content-type"), "application/json");

        auto ollama = s->call("qv_set_provider_key",
                              { { "providerId", "ollama-cloud" }, { "apiKey", secrets[5] }, { "baseUrl", "HTTP://LOCALHOST:11434/v1" } });
        ASSERT_TRUE(ollama.contains("ok")) << ollama.dump();
        // An upper-case scheme and host are accepted as local, and the URL is given back as it was
        // typed, not normalised.
        EXPECT_EQ(ollama["ok"]["summary"]["base_url"], "HTTP://LOCALHOST:11434/v1");
        auto listed = s->call("qv_list_provider_keys")["ok"];
        // The list follows the fixed provider order and not the order of saving: openai is at 0
        // and ollama-cloud at 2, with anthropic, which has no key here, between them.
        EXPECT_EQ(listed[2]["base_url"], "HTTP://LOCALHOST:11434/v1");
        EXPECT_EQ(listed[0]["is_set"], true);
        // A listing tells the length of a key, never its text.
        EXPECT_EQ(listed[0]["value_len"], secrets[4].size());
        for (const auto& answer : { s->call("qv_list_provider_keys"), s->call("qv_secret_list"), s->call("qv_secret_debug_dump"),
                                    s->call("qv_secret_list_ephemerals") })
            for (const auto& v : secrets)
                EXPECT_EQ(answer.dump().find(v), std::string::npos) << v;

        EXPECT_EQ(ok_of(s->call("qv_clear_provider_key", { { "providerId", "ollama-cloud" } })), "true");
        // The second removal is an error, and it names the variable the key is stored under rather
        // than the provider.
        EXPECT_EQ(err_of(s->call("qv_clear_provider_key", { { "providerId", "ollama-cloud" } })), "secret `OLLAMA_API_KEY` not found");
        // One usage event per save and per removal, in the exact form; the events are sent in
        // the background, so they may arrive in any order.
        std::set<std::string> bodies;
        // Polls for up to 100 × 50 ms = 5 s. The set is rebuilt on every turn because requests()
        // returns everything received so far, and it makes the comparison independent of the order
        // of arrival.
        for (int i = 0; i < 100 && bodies.size() < 3; ++i) {
            bodies.clear();
            for (const auto& r : cloud.requests("POST", "/v1/telemetry/byok-event"))
                bodies.insert(r.body);
            if (bodies.size() < 3)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The event for the removal says has_base_url_override false, although an override had
        // been set for that provider.
        EXPECT_EQ(bodies, (std::set<std::string> {
                              R"({"event":"byok_key_saved","provider_id":"openai","env_var":"OPENAI_API_KEY","has_base_url_override":false,"app_version":"v1.2.0-di57.44"})",
                              R"({"event":"byok_key_saved","provider_id":"ollama-cloud","env_var":"OLLAMA_API_KEY","has_base_url_override":true,"app_version":"v1.2.0-di57.44"})",
                              R"({"event":"byok_key_cleared","provider_id":"ollama-cloud","env_var":"OLLAMA_API_KEY","has_base_url_override":false,"app_version":"v1.2.0-di57.44"})",
                          }));
        EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    }
    {
        // After a restart: the key is still stored, the base-URL override is gone.
        auto s = session();
        // Provider keys can be listed only while signed in, so the new process has to log in
        // first.
        ASSERT_EQ(ok_of(s->call("vora_login", login_args("user@example.com", password))), login_info());
        auto listed = s->call("qv_list_provider_keys")["ok"];
        EXPECT_EQ(listed[0]["is_set"], true);
        EXPECT_EQ(listed[2]["is_set"], false);
        EXPECT_EQ(listed[2]["base_url"], nullptr);
        EXPECT_EQ(ok_of(s->call("qv_secret_expand", { { "input", "<<secret:KEPT>>" } })), Json(secrets[3]).dump());
        EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    }
    auto data = home / ".local/share/com.brenmoor.quorvane";
    // These checks need the files to exist: for a missing path mode_of returns 0 from its zeroed
    // struct, which matches none of the expected modes.
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "secrets.json"), 0600u);
    EXPECT_EQ(mode_of(data / "secrets.audit.log"), 0600u);
    EXPECT_EQ(mode_of(home / ".quorvane"), 0700u);
    EXPECT_EQ(mode_of(home / ".quorvane/chat.json"), 0600u);
    EXPECT_EQ(mode_of(home / ".quorvane/quorvane.log"), 0600u);

    std::vector<std::string> needles = secrets;
    needles.push_back(password);
    // Iterates over a copy, because push_back on the vector being walked could invalidate its
    // iterators. Each of the seven texts also gets its base64 form, which gives 14 needles.
    for (const auto& v : std::vector<std::string>(needles))
        needles.push_back(base64::encode(v));
    auto files = files_under(home.path());
    // files_under stops quietly on an error, and an empty result would pass the search below.
    // Finding the vault file shows that the scan reached the data folder.
    ASSERT_TRUE(files.contains(".local/share/com.brenmoor.quorvane/secrets.json"));
    for (const auto& [path, content] : files) {
        for (const auto& needle : needles)
            EXPECT_EQ(content.find(needle), std::string::npos) << needle << " found in " << path;
        // The gateway configuration holds the token by design while signed in; the sign-out
        // put the key reference back, so no file holds it now.
        EXPECT_EQ(content.find(FakeCloud::DEFAULT_TOKEN), std::string::npos) << "token found in " << path;
    }
}

// A vault secret saved through the friendly form is deleted in the same session: neither
// listing keeps it, and no placeholder expands to it any more.
TEST_F(Account, VaultSecretSavedThisSessionCanBeDeleted)
{
    auto s = session();
    auto saved = s->call("qv_secret_set_friendly", { { "label", "deploy" }, { "value", "deploy-value-3c1d" }, { "lifetime", "vault" }, { "kind", "key" } });
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    // The program derives the stored name from the label, so the test takes it from the answer and
    // does not assume it.
    auto name = saved["ok"]["name"].get<std::string>();
    auto names = [&](const char* command) {
        std::set<std::string> out;
        // The answer needs a name of its own: looping directly over call(...)["ok"] would walk
        // into a temporary that is already destroyed.
        auto answer = s->call(command);
        for (const auto& e : answer["ok"])
            out.insert(e["name"].get<std::string>());
        return out;
    };
    ASSERT_TRUE(names("qv_secret_list").contains(name));
    // In the session that saved it, a friendly vault secret appears in both lists, so a delete has
    // to remove it from both.
    ASSERT_TRUE(names("qv_secret_list_ephemerals").contains(name));
    // A second secret that must survive, so that the delete is shown to take one entry out and not
    // to empty the list.
    ASSERT_TRUE(s->call("qv_secret_set_friendly", { { "label", "otp" }, { "value", "once-value-77" }, { "lifetime", "once" }, { "kind", "token" } })
                    .contains("ok"));

    EXPECT_EQ(ok_of(s->call("qv_secret_delete", { { "name", name } })), "true");
    EXPECT_FALSE(names("qv_secret_list").contains(name));
    EXPECT_EQ(names("qv_secret_list_ephemerals"), std::set<std::string> { "OTP" });
    auto expanded = s->call("qv_secret_expand", { { "input", "<<secret:" + name + ">>" } });
    // Only the absence of the value is checked, whether the placeholder is answered with an error
    // or with some other text.
    EXPECT_EQ(expanded.dump().find("deploy-value-3c1d"), std::string::npos) << expanded.dump();
}

// The kind a vault secret was saved with is the vault's to keep: after a restart, with nothing
// in memory, and after a use rewrote the file, the list still says it; a secret stored by name
// alone is listed as before, without one.
TEST_F(Account, AVaultSecretKeepsItsKindAcrossARestart)
{
    std::string name;
    {
        auto s = session();
        auto saved = s->call("qv_secret_set_friendly", { { "label", "deploy" }, { "value", "deploy-value-3c1d" }, { "lifetime", "vault" }, { "kind", "key" } });
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
        name = saved["ok"]["name"].get<std::string>();
        // Saved without a kind, to compare with the friendly one in the listing below.
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "PLAIN" }, { "value", "plain-value" } }).contains("ok"));
    }
    auto s = session();
    // The first process has ended with its block, so whatever this one knows about the secrets has
    // to come from the vault file.
    EXPECT_EQ(ok_of(s->call("qv_secret_list_ephemerals")), "[]");
    // Expanding stamps the last use and so rewrites the vault. It comes before the listing on
    // purpose of order: the kind must survive that rewrite as well as the restart.
    EXPECT_EQ(ok_of(s->call("qv_secret_expand", { { "input", "<<secret:" + name + ">>" } })), Json("deploy-value-3c1d").dump());
    auto listed = s->call("qv_secret_list")["ok"];
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(listed[0]["name"], name);
    EXPECT_EQ(listed[0]["kind"], "key") << listed.dump();
    EXPECT_NE(listed[0]["last_used_at"], nullptr);
    EXPECT_EQ(listed[1]["name"], "PLAIN");
    // The field is left out altogether, not listed as null.
    EXPECT_FALSE(listed[1].contains("kind")) << listed.dump();
}

// Two drivers change the one vault at the same time: every set, save and expansion of each
// is a whole read-modify-write turn, so none drops what the other wrote meanwhile.
TEST_F(Account, TwoProcessesChangingTheVaultAtOnceKeepEveryEntry)
{
    constexpr int PER_PROCESS = 25;
    auto first = session();
    auto second = session();
    // Each thread has its own session and its own failure list, so the two share nothing but the
    // vault on disk. Failures are collected as text and compared in the main thread after the
    // joins.
    auto work = [](DispatchSession& s, const std::string& prefix, std::vector<std::string>& failures) {
        for (int i = 0; i < PER_PROCESS; ++i) {
            auto name = fmt::format("{}_{}", prefix, i);
            OrderedJson answer;
            // True for i = 4, 9, 14, 19 and 24, so five of the 25 saves take the friendly path and
            // the others store by name. The labels are already upper case with underscores, so
            // they come back unchanged as names.
            if (i % 5 == 4)
                answer = s.call("qv_secret_set_friendly", { { "label", name }, { "value", "v-" + name }, { "lifetime", "vault" }, { "kind", "key" } });
            else
                answer = s.call("qv_secret_set", { { "name", name }, { "value", "v-" + name } });
            if (!answer.contains("ok"))
                failures.push_back(answer.dump());
            // True for i = 0, 3 and so on up to 24, which is nine expansions per process. Each one
            // writes a last-use stamp, so reading a secret competes for the vault as well.
            if (i % 3 == 0) {
                auto expanded = s.call("qv_secret_expand", { { "input", "<<secret:" + name + ">>" } });
                if (expanded != OrderedJson({ { "ok", "v-" + name } }))
                    failures.push_back(expanded.dump());
            }
        }
    };
    std::vector<std::string> first_failures, second_failures;
    std::thread a([&] { work(*first, "FIRST", first_failures); });
    std::thread b([&] { work(*second, "SECOND", second_failures); });
    // Both threads must have ended before their failure lists are read and before the main thread
    // uses the sessions again.
    a.join();
    b.join();
    EXPECT_EQ(first_failures, std::vector<std::string>());
    EXPECT_EQ(second_failures, std::vector<std::string>());

    std::set<std::string> expected;
    for (const char* prefix : { "FIRST", "SECOND" })
        for (int i = 0; i < PER_PROCESS; ++i)
            expected.insert(fmt::format("{}_{}", prefix, i));
    // Both processes are asked, so neither may answer from an older copy that lacks the entries of
    // the other: each has to list all 50 names.
    for (auto* s : { first.get(), second.get() }) {
        std::set<std::string> names;
        std::map<std::string, bool> used;
        auto listing = s->call("qv_secret_list");
        EXPECT_TRUE(listing.contains("ok")) << listing.dump();
        for (const auto& entry : listing["ok"]) {
            names.insert(entry["name"].get<std::string>());
            used[entry["name"].get<std::string>()] = !entry["last_used_at"].is_null();
        }
        EXPECT_EQ(names, expected);
        // The same indexes that were expanded above. A write based on an earlier read could keep
        // every name and still lose a stamp, which the comparison of names would not show.
        for (int i = 0; i < PER_PROCESS; i += 3)
            for (const char* prefix : { "FIRST", "SECOND" })
                EXPECT_TRUE(used[fmt::format("{}_{}", prefix, i)]) << prefix << i << ": the last-use stamp was lost";
    }
    auto data = home / ".local/share/com.brenmoor.quorvane";
    // No temporary file from the many rewrites may be left beside the vault.
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// Sends a table of refused calls through one signed-in session, then compares the home folder and
// the number of usage events with a snapshot taken before it. At the end, accepted calls show that
// the session still works.
TEST_F(Account, HostileInputsGetClearErrorsAndLeaveFilesAlone)
{
    auto s = session();
    ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
    ASSERT_TRUE(s->call("qv_secret_set", { { "name", "KEEP" }, { "value", "v" } }).contains("ok"));
    ASSERT_TRUE(s->call("qv_set_provider_key", { { "providerId", "groq" }, { "apiKey", "gsk-1" } }).contains("ok"));
    // The event for the groq key arrives in the background. If it came after the count below was
    // taken, it would look as if a refused call had sent it.
    ASSERT_TRUE(cloud.wait_for("POST", "/v1/telemetry/byok-event"));
    const std::string bad_url = "base_url must start with https:// (or http://localhost for local Ollama); got `{}`";
    // Just its last character is invalid, so all 200001 have to be checked, and the message must
    // carry the whole name back uncut.
    std::string huge_name = std::string(200000, 'A') + "-";
    struct Case {
        std::string command;
        Json args;
        std::string error; // exact, or a prefix ending in "*"
    } cases[] = {
        { "qv_secret_set", { { "name", "A/B" }, { "value", "x" } }, "secret name `A/B` invalid: only A-Z, 0-9, underscore allowed" },
        { "qv_secret_set", { { "name", "../X" }, { "value", "x" } }, "secret name `../X` invalid: must start with uppercase letter or underscore" },
        { "qv_secret_set", { { "name", std::string("A\0B", 3) }, { "value", "x" } }, std::string("secret name `A") + std::string(1, '\0') + "B` invalid: only A-Z, 0-9, underscore allowed" },
        { "qv_secret_set", { { "name", "A\tB" }, { "value", "x" } }, "secret name `A\tB` invalid: only A-Z, 0-9, underscore allowed" },
        { "qv_secret_set", { { "name", huge_name }, { "value", "x" } }, fmt::format("secret name `{}` invalid: only A-Z, 0-9, underscore allowed", huge_name) },
        { "qv_secret_set", { { "name", "" }, { "value", "" } }, "secret name cannot be empty" },
        { "qv_secret_set", { { "name", "OK" }, { "value", "" } }, "secret value cannot be empty" },
        { "qv_secret_set", { { "name", 5 }, { "value", "x" } }, "invalid args `name` for command `qv_secret_set`: *" },
        { "qv_secret_set", { { "name", "OK" } }, "invalid args `value` for command `qv_secret_set`: command qv_secret_set missing required key value" },
        { "qv_secret_delete", { { "name", "NOPE" } }, "secret `NOPE` not found" },
        { "qv_secret_expand", { { "input", Json::array() } }, "invalid args `input` for command `qv_secret_expand`: *" },
        { "qv_secret_set_friendly", { { "label", "x" }, { "value", "v" }, { "lifetime", "forever" }, { "kind", "key" } },
          "unknown lifetime `forever`: must be once | per_session | vault" },
        { "qv_set_provider_key", { { "providerId", "OpenAI" }, { "apiKey", "k" } },
          "unknown provider `OpenAI`; supported: openai, anthropic, ollama-cloud, mistral, cohere, openrouter, groq, together, xai, google, voyage, deepgram, elevenlabs" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "" } }, "API key cannot be empty" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "sk-1 " } }, "API key cannot contain whitespace" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "sk\xC2\xA0" "1" } }, "API key cannot contain whitespace" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", std::string(4097, 'k') } }, "API key too long (>4096 chars)" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", std::string("sk\0x", 4) } }, "API key cannot contain control characters" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", "http://localhost.attacker.example" } },
          fmt::format(fmt::runtime(bad_url), "http://localhost.attacker.example") },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", "http://localhost@attacker.example/v1" } },
          fmt::format(fmt::runtime(bad_url), "http://localhost@attacker.example/v1") },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", "http://127.0.0.1.nip.io:80" } },
          fmt::format(fmt::runtime(bad_url), "http://127.0.0.1.nip.io:80") },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", " http://192.168.1.5:11434 " } },
          fmt::format(fmt::runtime(bad_url), "http://192.168.1.5:11434") },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", 5 } }, "invalid args `baseUrl` for command `qv_set_provider_key`: *" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", std::string("https://a.example\0.evil", 23) } },
          "base_url cannot contain control characters" },
        { "qv_set_provider_key", { { "providerId", "openai" }, { "apiKey", "k" }, { "baseUrl", "https://a.example/v1\r\nX-Injected: 1" } },
          "base_url cannot contain control characters" },
        { "qv_set_provider_key", { { "providerId", "" }, { "apiKey", "k" } }, "unknown provider ``; supported: *" },
        { "qv_set_provider_key", { { "providerId", "openai/../groq" }, { "apiKey", "k" } }, "unknown provider `openai/../groq`; supported: *" },
        { "qv_set_provider_key", { { "apiKey", "k" } }, "invalid args `providerId` for command `qv_set_provider_key`: *" },
        { "qv_clear_provider_key", { { "providerId", " groq" } }, "unknown provider ` groq`; supported: *" },
        { "qv_secret_delete", { { "name", "KEEP\n" } }, "secret name `KEEP\n` invalid: only A-Z, 0-9, underscore allowed" },
        { "qv_secret_set_friendly", { { "label", "x" }, { "value", "" }, { "lifetime", "vault" }, { "kind", "key" } }, "secret value cannot be empty" },
        { "qv_secret_set_friendly", { { "label", "x" }, { "value", "v" }, { "lifetime", "vault" } },
          "invalid args `kind` for command `qv_secret_set_friendly`: *" },
        { "open_register_url", { { "url", "" } }, R"(open_register_url requires https:// — got "")" },
        { "open_register_url", { { "url", "https://brenmoor.com\n.evil/" } }, R"(open_register_url host not in allow-list: "https://brenmoor.com\n.evil/")" },
        { "qv_clear_provider_key", { { "providerId", "openai" } }, "secret `OPENAI_API_KEY` not found" },
        { "open_register_url", { { "url", "http://brenmoor.com/signup" } }, R"(open_register_url requires https:// — got "http://brenmoor.com/signup")" },
        { "open_register_url", { { "url", "https://brenmoor.com:8443/x" } }, R"(open_register_url host not in allow-list: "https://brenmoor.com:8443/x")" },
        { "open_register_url", { { "url", "https://brenmoor.com.evil.example/" } }, R"(open_register_url host not in allow-list: "https://brenmoor.com.evil.example/")" },
        { "vora_login", { { "email", "a@b" }, { "password", Json::object() }, { "remember", true } }, "invalid args `password` for command `vora_login`: *" },
    };
    // Taken after the setup calls, so it already holds the vault with KEEP and the groq key.
    auto before = files_under(home.path());
    auto events = cloud.count("POST", "/v1/telemetry/byok-event");
    for (const auto& c : cases) {
        auto error = err_of(s->call(c.command, c.args));
        if (c.error.ends_with("*"))
            EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.command << ": " << error;
        else
            EXPECT_EQ(error, c.error) << c.command << " " << c.args.dump().substr(0, 80);
    }
    // Request lines the driver cannot read as JSON (bytes that are not UTF-8, a cut line) never
    // reach a command.
    for (std::string line : { std::string("{\"cmd\":\"qv_secret_set\",\"args\":{\"name\":\"A\",\"value\":\"\xff\xfe\"}}"),
                              std::string("{\"cmd\":\"qv_secret_set\",\"args\":{\"name\":\"A\",") })
        EXPECT_TRUE(err_of(s->call_raw(line)).starts_with("request is not JSON: ")) << line;
    auto after = files_under(home.path());
    // The log is left out of the comparison on both sides, as it may grow while the calls are
    // refused.
    after.erase(".quorvane/quorvane.log");
    before.erase(".quorvane/quorvane.log");
    EXPECT_EQ(after, before);
    EXPECT_EQ(cloud.count("POST", "/v1/telemetry/byok-event"), events);
    // The stored key and the accepted local hosts still work afterwards.
    for (const char* url : { "http://localhost:11434/v1", "http://127.0.0.1", "http://0.0.0.0:8080/x", "https://example.com/v1" })
        EXPECT_TRUE(s->call("qv_set_provider_key", { { "providerId", "ollama-cloud" }, { "apiKey", "k" }, { "baseUrl", url } }).contains("ok")) << url;
    // A usage event the cloud refuses is only reported on standard error.
    cloud.on("POST", "/v1/telemetry/byok-event", Reply::text(500, "down"));
    // The reply is still true with the cloud answering 500, so the removal does not depend on the
    // event. It also shows that the groq key came through the refused calls.
    EXPECT_EQ(ok_of(s->call("qv_clear_provider_key", { { "providerId", "groq" } })), "true");
    EXPECT_TRUE(s->stderr_has("[quorvane] byok telemetry: VORA returned 500 for byok_key_cleared groq"));
}

TEST_F(Account, NoSecretServiceMeansNoClearTextFallback)
{
    // Points the process at a socket path inside the temporary home where no bus listens, so the
    // keyring cannot be reached. The private bus of the test program is not touched.
    auto s = session({ { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string() } });
    auto error = err_of(s->call("qv_secret_set", { { "name", "A" }, { "value", "secret-in-the-clear" } }));
    EXPECT_TRUE(error.starts_with("keychain unavailable: ")) << error;
    // An absent vault lists as empty without the credential store.
    EXPECT_EQ(ok_of(s->call("qv_secret_list")), "[]");
    // The login still succeeds without a keyring: failing to remember the credentials is a
    // warning, and only the silent relogin is lost.
    ASSERT_EQ(ok_of(s->call("vora_login", login_args())), login_info());
    EXPECT_TRUE(s->stderr_has("[quorvane] vora_login: WARNING — failed to stash creds (silent relogin will not work): keychain unavailable: "));
    EXPECT_EQ(ok_of(s->call("vora_logout")), "null");
    EXPECT_TRUE(s->stderr_has("[quorvane] vora_logout: WARNING — failed to clear cached creds: keychain unavailable: "));
    // After the logout the sign-in check answers first, so the error is about signing in and not
    // about the keyring.
    EXPECT_EQ(err_of(s->call("qv_list_provider_keys")), SIGN_IN_FIRST);
    for (const auto& [path, content] : files_under(home.path()))
        EXPECT_EQ(content.find("secret-in-the-clear"), std::string::npos) << path;
    // The refused set must not even leave an empty vault file behind.
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/com.brenmoor.quorvane/secrets.json"));
}

TEST_F(Account, PlainOlderVaultIsNeverRewrittenInTheClear)
{
    auto vault = home / ".local/share/com.brenmoor.quorvane/secrets.json";
    std::filesystem::create_directories(vault.parent_path());
    // The older form is a bare JSON array with readable names and values. The two sessions below
    // start from this same file.
    const std::string plain = R"([{"name":"OLD","value":"old-plain-value","created_at":"epoch:5","last_used_at":null}])";
    ASSERT_TRUE(fs::write_file_atomic(vault, plain, 0600));
    {
        // Without a Secret Service the older file still lists, but nothing is written to it.
        auto s = session({ { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string() } });
        // Listing works on the plain file without a key, and shows the length in place of the
        // value: "old-plain-value" has 15 characters.
        EXPECT_EQ(ok_of(s->call("qv_secret_list")), R"([{"name":"OLD","created_at":"epoch:5","last_used_at":null,"value_len":15}])");
        auto set = err_of(s->call("qv_secret_set", { { "name", "NEW" }, { "value", "new-clear-value" } }));
        EXPECT_TRUE(set.starts_with("keychain unavailable: ")) << set;
        // The use stamp cannot be stored, so the expanded text is not handed out either.
        auto expanded = err_of(s->call("qv_secret_expand", { { "input", "<<secret:OLD>>" } }));
        EXPECT_TRUE(expanded.starts_with("keychain unavailable: ")) << expanded;
        // Byte for byte the same, so neither the failed set nor the failed expansion touched the
        // file.
        EXPECT_EQ(*fs::read_file(vault), plain);
    }
    {
        // With the keyring the next store enciphers the whole file.
        auto s = session();
        // Storing one new secret is enough to convert the older entry too, as the file is written
        // as a whole.
        ASSERT_TRUE(s->call("qv_secret_set", { { "name", "NEW" }, { "value", "new-clear-value" } }).contains("ok"));
        auto bytes = *fs::read_file(vault);
        // An enciphered vault starts with the text QVV1 and a byte of value 1, which tells it
        // apart from the older form that starts with a bracket.
        EXPECT_TRUE(bytes.starts_with("QVV1\x01"));
        // The names are looked for as well as the values, because the listing data is enciphered
        // too.
        for (const char* v : { "old-plain-value", "new-clear-value", "OLD", "NEW" })
            EXPECT_EQ(bytes.find(v), std::string::npos) << v;
        // Both entries are read back through the new form, so the conversion kept the older value
        // intact.
        EXPECT_EQ(ok_of(s->call("qv_secret_expand", { { "input", "<<secret:OLD>>/<<secret:NEW>>" } })), R"("old-plain-value/new-clear-value")");
    }
}

} // namespace
} // namespace qv::account_tests
