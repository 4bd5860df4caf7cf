// chat.json writers against exact expected files, in a temporary HOME.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "account/tier.h"
#include "core/env.h"
#include "core/log.h"
#include "gateway_config/gateway_config.h"
#include "gateway_config/model_catalogue.h"
#include "bootstrap/user_config_migration.h"
#include "launcher.h"
#include "support.h"

namespace qv::gwtest {
namespace {

using namespace qv::gateway_config;
using account::Tier;

mode_t mode_of(const fs::path& p)
{
    // The struct starts zeroed, so a path that cannot be read gives mode 0 and fails the
    // comparisons with 0700 and 0600. The mask drops the file type bits and keeps the permission,
    // set-id and sticky bits.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line)
{
    // Matches a whole element, not a part of one.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Adds nothing to GatewayHome; the name of its own puts these tests in a separate suite.
class GatewayConfig : public GatewayHome {};

// Runs `body` on a thread of its own whose file accesses obey the permission bits even for
// root: the thread drops the two capabilities that let root read any file (capabilities are
// per thread; the rest of the test program keeps them).
template<typename F>
void with_permission_checks(F body)
{
    // The thread is joined at once, so `body` and what it refers to outlive it. The lambda returns
    // void, which the ASSERT macros need: when one fails, it leaves the lambda and `body` is not
    // run.
    std::thread([&] {
        // Pid 0 means the calling thread. Version 3 spreads 64 capabilities over two 32-bit words,
        // hence an array of two data structs; a single one would be overrun by the kernel's
        // answer.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        // The numbers are 1 and 2, so both lie in word 0 and the masks clear the bits 2 and 4. The
        // effective set is what the kernel checks at file access; the permitted set is left alone.
        for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            data[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        body();
    }).join();
}

TEST(GatewayPaths, FollowHomeAsSet)
{
    // `home` without a value means HOME is unset. Unset and not valid UTF-8 behave alike: paths
    // start with "./" and there is no system file. An empty HOME differs: the paths have no "./"
    // and the system path exists, relative to the working folder.
    struct Case {
        std::optional<std::string> home;
        std::string ext, chat, marker;
        std::optional<std::string> system;
    } cases[] = {
        { std::nullopt, "./.quorvane/extensions", "./.quorvane/chat.json", "./.quorvane/model-seed-marker.json", std::nullopt },
        { "", ".quorvane/extensions", ".quorvane/chat.json", ".quorvane/model-seed-marker.json", ".didideza/didideza.json" },
        { "/", "/.quorvane/extensions", "/.quorvane/chat.json", "/.quorvane/model-seed-marker.json", "/.didideza/didideza.json" },
        { "/home/u", "/home/u/.quorvane/extensions", "/home/u/.quorvane/chat.json", "/home/u/.quorvane/model-seed-marker.json",
          "/home/u/.didideza/didideza.json" },
        { std::string("/home/\xff"), "./.quorvane/extensions", "./.quorvane/chat.json", "./.quorvane/model-seed-marker.json",
          std::nullopt },
    };
    // HOME belongs to the whole process, so an earlier value is kept here and put back after the
    // loop.
    auto old = env::get("HOME");
    for (const auto& c : cases) {
        if (c.home)
            env::set("HOME", *c.home);
        else
            env::unset("HOME");
        EXPECT_EQ(didideza_extensions_dir(), c.ext);
        EXPECT_EQ(cloud::didideza_json_path(), c.chat);
        EXPECT_EQ(model_seed_marker_path(), c.marker);
        auto sys = cloud::system_didideza_json_path();
        // Turned into an optional string so that "no path" and a path can be compared, and
        // printed, in one expectation.
        EXPECT_EQ(sys ? std::optional<std::string>(sys->string()) : std::nullopt, c.system);
    }
    if (old)
        env::set("HOME", *old);
}

// The launcher hands the gateway the very file this program edits.
TEST(GatewayPaths, LauncherPointsTheGatewayAtTheSameFile)
{
    auto old = env::get("HOME");
    // An ordinary home, the root and a relative one: the three ways in which joining by text and
    // joining by path could part.
    for (std::string home : { "/home/u", "/", "relative/home" }) {
        SCOPED_TRACE(home);
        env::set("HOME", home);
        auto cmd = launcher::gateway_command(launcher::Args {}, "/opt/node", "/opt/res");
        // The same path, though the launcher joins by text ("//.quorvane" for a HOME of /).
        auto named = [&](const std::string& name) {
            // The "=" belongs to the match, so a longer variable name with the same start is not
            // taken. The value begins after it, at name.size() + 1. A variable that is not there
            // gives an empty path, which fails the comparison.
            for (const auto& entry : cmd.env)
                if (entry.starts_with(name + "="))
                    return fs::path(entry.substr(name.size() + 1)).lexically_normal();
            return fs::path();
        };
        EXPECT_EQ(named("DIDIDEZA_CONFIG_PATH"), cloud::didideza_json_path().lexically_normal());
        // The state folder has to be the one chat.json lies in, since the marker and the backups
        // are kept there too.
        EXPECT_EQ(named("DIDIDEZA_STATE_DIR"), cloud::didideza_json_path().parent_path().lexically_normal());
    }
    if (old)
        env::set("HOME", *old);
}

// --- the start-up road: first run, then each key source ---------------------------------------

TEST_F(GatewayConfig, FirstRunWithoutKeyWritesMinimalConfigAndWaitsForLogin)
{
    // Starts from an empty HOME, so this call has to create the folder as well as the file, both
    // private to the user.
    ASSERT_TRUE(migration::first_run_bootstrap());
    expect_file_is_fixture(chat_json(), "first_run.json");
    EXPECT_EQ(mode_of(state_dir()), 0700u);
    EXPECT_EQ(mode_of(chat_json()), 0600u);

    capture();
    // A missing key is an ordinary outcome: the call succeeds with configured=false and one line
    // on the console. An error result would mean that something could not be read or written.
    auto r = ensure_vora_provider_config_for_tier(Tier::Free);
    auto lines = captured();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->configured);
    EXPECT_EQ(r->key_source, VoraKeySource::LoginRequired);
    EXPECT_EQ(r->endpoint, "https://api.vora.brenmoor.com");
    EXPECT_EQ(lines, std::vector<std::string> { "[quorvane] VORA provider login required (no key in env, system didideza, or "
                                                "SecretRef) \u2014 chat panel will block on login modal" });
    // Still the bootstrap's file: without a key no provider block is written, so a later login
    // starts from a clean state.
    expect_file_is_fixture(chat_json(), "first_run.json");
}

TEST_F(GatewayConfig, KeyFromEnvironmentBuildsProviderBlock)
{
    ASSERT_TRUE(migration::first_run_bootstrap());
    // The blanks around the key have to go before it is stored; the expected file holds the bare
    // key.
    env::set("VORA_API_KEY", "  tok-env  ");
    capture();
    auto r = ensure_vora_provider_config_for_tier(Tier::Free);
    auto lines = captured();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->configured);
    EXPECT_EQ(r->key_source, VoraKeySource::Env);
    // The call that writes the block reports the endpoint without /v1, although the file holds it
    // with /v1. The second call below finds the block and reports the baseUrl as it stands in the
    // file, with /v1.
    EXPECT_EQ(r->endpoint, "https://api.vora.brenmoor.com");
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "[quorvane] VORA provider config: wrote models.providers.vora (apiKey from Env, "
                         "endpoint=https://api.vora.brenmoor.com)",
                         "[quorvane] VORA plugin: wrote plugins.entries.vora.enabled = true (Lesson 535)" }));
    expect_file_is_fixture(chat_json(), "key_from_env.json");
    EXPECT_EQ(mode_of(chat_json()), 0600u);
    // The tool definitions in the file are the local tools' own, stamped with their version.
    auto params = chat()["models"]["providers"]["vora"]["params"];
    // The whole list is compared with a file of its own, so a changed tool definition needs that
    // file updated, and the stamp 9 raised if existing files are to pick the change up.
    EXPECT_EQ(params["tools"], *parse_json(read_text(fixture("tools.json"))));
    EXPECT_EQ(params["_stamped_tools_version"], 9);

    // The second call takes the update outcome and converges on the same file.
    auto again = ensure_vora_provider_config_for_tier(Tier::Free);
    ASSERT_TRUE(again);
    // The variable is still set, but a usable key already in the file goes first.
    EXPECT_EQ(again->key_source, VoraKeySource::Existing);
    EXPECT_EQ(again->endpoint, "https://api.vora.brenmoor.com/v1");
    expect_file_is_fixture(chat_json(), "key_from_env.json");
    // The prefix with its closing dot matches backups and other files named after chat.json, but
    // not chat.json itself. Neither call may leave one behind.
    EXPECT_TRUE(files_starting(state_dir(), "chat.json.").empty());
}

TEST_F(GatewayConfig, KeyFromSystemConfigWithoutChatJsonDirectory)
{
    // No bootstrap ran, so .quorvane does not exist and the provider step has to create it with
    // mode 0700. Key and base URL are padded with blanks, and the URL ends in a slash; all of that
    // is trimmed.
    write_text(system_json(), R"({"models":{"providers":{"vora":{"apiKey":" tok-sys ","baseUrl":" https://sys.example/ "}}}})");
    auto r = ensure_vora_provider_config_for_tier(Tier::Pro);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key_source, VoraKeySource::SystemDidiDeza);
    EXPECT_EQ(r->endpoint, "https://sys.example");
    expect_file_is_fixture(chat_json(), "key_from_system.json");
    EXPECT_EQ(mode_of(state_dir()), 0700u);
    EXPECT_EQ(read_text(system_json()).find("tok-sys") != std::string::npos, true) << "the system file is only read";
}

TEST_F(GatewayConfig, ProviderBlockOutcomes)
{
    // `block` is the provider entry already in the file, and the two optional keys say where else
    // a key can be found. `source` and `endpoint` are the expected answer; `check` looks at the
    // block as written.
    struct Case {
        const char* name;
        Json block;
        Tier plan;
        std::optional<std::string> env_key;
        std::optional<std::string> system_key;
        VoraKeySource source;
        std::string endpoint;
        std::function<void(const Json&)> check;
    };
    auto ids_of = [](const Json& block) {
        std::vector<std::string> ids;
        // An entry without an id still gets a place in the list, as "?", so the positions match
        // those in the file.
        for (const auto& m : block["models"])
            ids.push_back(m.value("id", std::string("?")));
        return ids;
    };
    // This object says "read the key from the variable VORA_API_KEY". It counts as a key only
    // while that variable is set; otherwise the next source is asked.
    const Json secret_ref = { { "id", "VORA_API_KEY" }, { "provider", "default" }, { "source", "env" } };
    // In the paid case the user's one model and the twenty of the plan make 21. The endpoint
    // column follows the source: with Existing it ends in /v1 like the file, with the environment
    // or the system file it does not.
    Case cases[] = {
        { "free plan drops paid-only models, keeps the user's",
          { { "apiKey", "t" }, { "baseUrl", "https://x/v1" },
            { "models", Json::array({ { { "id", "mine" } }, { { "id", "chat-glm" } }, { { "id", "chat-nemotron-nano" }, { "name", "N" } } }) } },
          Tier::Free, std::nullopt, std::nullopt, VoraKeySource::Existing, "https://x/v1",
          [&](const Json& b) {
              // Of the three entries, "chat-glm" goes because the free plan lacks it. "mine" and
              // "chat-nemotron-nano" keep their order, and the three free models still missing are
              // appended: 2 + 3 = 5.
              EXPECT_EQ(ids_of(b), (std::vector<std::string> { "mine", "chat-nemotron-nano", "brenmoor-halcyon-ash",
                                                              "brenmoor-halcyon-birch", "brenmoor-halcyon-cedar" }));
              EXPECT_EQ(b["models"][2]["name"], "brenmoor-halcyon-ash");
              // An entry that was there before also gains the capability fields it lacks.
              EXPECT_EQ(b["models"][1]["maxTokens"], 32768);
          } },
        { "paid plan appends the twenty and removes nothing",
          { { "apiKey", "t" }, { "baseUrl", "https://x/v1" }, { "models", Json::array({ { { "id", "mine" } } }) } },
          Tier::Pro, std::nullopt, std::nullopt, VoraKeySource::Existing, "https://x/v1",
          [&](const Json& b) { EXPECT_EQ(b["models"].size(), 21u); } },
        { "bare origin is migrated to /v1",
          { { "apiKey", "t" }, { "baseUrl", "https://old.example" } }, Tier::Free, std::nullopt, std::nullopt,
          VoraKeySource::Existing, "https://old.example/v1", [](const Json& b) { EXPECT_EQ(b["baseUrl"], "https://old.example/v1"); } },
        { "secret reference with the variable set is kept",
          { { "apiKey", secret_ref }, { "baseUrl", "https://x/v1" } }, Tier::Free, "tok", std::nullopt, VoraKeySource::Env,
          "https://x", [&](const Json& b) { EXPECT_EQ(b["apiKey"], secret_ref); } },
        { "secret reference without the variable takes the system key",
          { { "apiKey", secret_ref }, { "baseUrl", "https://x/v1" } }, Tier::Free, std::nullopt, "sys",
          VoraKeySource::SystemDidiDeza, "https://x", [](const Json& b) { EXPECT_EQ(b["apiKey"], "sys"); } },
        { "blank baseUrl is kept, endpoint empty",
          { { "apiKey", " " }, { "baseUrl", "" } }, Tier::Free, "tok", std::nullopt, VoraKeySource::Env, "",
          [](const Json& b) {
              // A baseUrl that is present but empty counts as the user's choice and is kept, so
              // the endpoint is empty too. A blank key counts as none, and the one from the
              // environment replaces it.
              EXPECT_EQ(b["baseUrl"], "");
              EXPECT_EQ(b["apiKey"], "tok");
          } },
        { "non-empty models without the default entry gain it, then the plan's",
          { { "models", Json::array({ { { "id", "mine" } } }) }, { "params", { { "tools", Json::array({ 1 }) } } } }, Tier::Free,
          "tok", std::nullopt, VoraKeySource::Env, "https://api.vora.brenmoor.com",
          [&](const Json& b) {
              EXPECT_EQ(ids_of(b)[1], "brenmoor-harbor");
              // The default entry has exactly these two members; it gets no capability fields.
              // With "mine" before it and the four free models after it the list has 1 + 1 + 4 = 6
              // entries.
              EXPECT_EQ(b["models"][1], (Json { { "id", "brenmoor-harbor" }, { "name", "VORA default (quorvane)" } }));
              EXPECT_EQ(b["models"].size(), 6u);
              // a stamped-version-less one-element array is stale: the stamping replaces it
              EXPECT_EQ(b["params"]["tools"].size(), 8u);
          } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chat file, the system file and the variable are set anew for each case, so a key
        // from the case before cannot decide the source of this one.
        put_chat_doc(Json { { "models", { { "providers", { { "vora", c.block } } } } } });
        fs::remove(system_json());
        if (c.system_key)
            write_text(system_json(), dump_sorted(Json { { "models", { { "providers", { { "vora", { { "apiKey", *c.system_key } } } } } } } }));
        if (c.env_key)
            env::set("VORA_API_KEY", *c.env_key);
        else
            env::unset("VORA_API_KEY");
        auto r = ensure_vora_provider_config_for_tier(c.plan);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->key_source, c.source);
        EXPECT_EQ(r->endpoint, c.endpoint);
        // Read back from disk, so the check sees what was written and not what the call holds in
        // memory.
        c.check(chat()["models"]["providers"]["vora"]);
        expect_canonical(chat_json());
    }
}

// --- plan changes and the seed marker --------------------------------------------------------

TEST_F(GatewayConfig, PlanChangesReseedUntilTheUserPicks)
{
    // The provider block is written first, as at a real start; seeding the model then works on
    // that file and adds the marker.
    ASSERT_TRUE(migration::first_run_bootstrap());
    env::set("VORA_API_KEY", "tok-env");
    ASSERT_TRUE(ensure_vora_provider_config_for_tier(Tier::Free));

    capture();
    auto seeded = ensure_agents_default_model_for_tier(Tier::Free, m_clock);
    auto lines = captured();
    ASSERT_TRUE(seeded);
    // The value inside the result says whether the model settings were changed; the result itself
    // says whether the call worked.
    EXPECT_TRUE(*seeded);
    EXPECT_EQ(lines, std::vector<std::string> { "[quorvane] tier: wrote agents.defaults.model primary=vora/brenmoor-halcyon-ash "
                                                "fallbacks=[\"vora/brenmoor-halcyon-birch\", \"vora/brenmoor-halcyon-cedar\", "
                                                "\"vora/chat-nemotron-nano\"] (tier=free, prefix_applied=false, "
                                                "migrating_stale_seed=false)" });
    // The two files go together: chat.json holds the choice, and the marker records that the
    // program made it. Later plan changes depend on that record.
    expect_file_is_fixture(chat_json(), "seeded_free.json");
    expect_file_is_fixture(marker(), "marker_free.json");
    EXPECT_EQ(mode_of(marker()), 0600u);

    // Same plan again: the early return touches neither file.
    auto before = read_text(chat_json());
    ASSERT_TRUE(ensure_agents_default_model_for_tier(Tier::Free, m_clock));
    EXPECT_EQ(read_text(chat_json()), before);

    capture();
    // The primary in the file is still the one seeded for the free plan, so it may be replaced;
    // the line shows this as migrating_stale_seed=true.
    qv_apply_tier_change("Pro_Plus", m_clock);
    lines = captured();
    EXPECT_TRUE(contains_line(lines, "[quorvane] tier: wrote agents.defaults.model primary=vora/chat-nemotron-super "
                                     "fallbacks=[\"vora/chat-nemotron-ultra\", \"vora/chat-nemotron-nano\", "
                                     "\"vora/brenmoor-relay-umber\", \"vora/brenmoor-relay-sable\", "
                                     "\"vora/brenmoor-relay-amber\", \"vora/brenmoor-halcyon-cedar\"] (tier=pro_plus, "
                                     "prefix_applied=false, migrating_stale_seed=true)"));
    // The plan is also set in this process's environment, in its normal form "pro_plus" and not as
    // it was typed.
    EXPECT_EQ(env::get("QV_USER_TIER"), "pro_plus");
    expect_file_is_fixture(chat_json(), "plan_pro_plus.json");
    expect_file_is_fixture(marker(), "marker_pro_plus.json");

    // The user picks a model: it is recorded and survives the next plan change.
    auto doc = chat();
    // The edit touches chat.json and not the marker, as a change from outside would. The next plan
    // change then meets a primary that the marker does not record as seeded.
    doc["agents"]["defaults"]["model"]["primary"] = "vora/mine";
    put_chat_doc(doc);
    capture();
    qv_apply_tier_change("gold", m_clock);
    lines = captured();
    EXPECT_TRUE(contains_line(lines, "[quorvane] tier: recorded user-owned model selection (primary=vora/mine) \u2014 preserving on "
                                     "future tier changes"));
    EXPECT_EQ(chat()["agents"]["defaults"]["model"]["primary"], "vora/mine");
    // From here on the marker answers for the user's choice, and the second plan change below
    // leaves the model alone without having to find this out again.
    EXPECT_EQ(parse_json(read_text(marker()))->at("owned"), "user");
    qv_apply_tier_change("pro", m_clock);
    EXPECT_EQ(chat()["agents"]["defaults"]["model"]["primary"], "vora/mine");

    // Forcing the plan defaults blanks the primary first, so the plan's seed comes back.
    auto forced = qv_set_tier_defaults(true, m_clock);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(*forced);
    EXPECT_EQ(chat()["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
    expect_all_canonical(state_dir());
}

// Forcing the plan defaults first blanks the primary (and writes the file whatever it held),
// then seeds; without force only the seeding step writes.
TEST_F(GatewayConfig, ForcedPlanDefaultsBlankThePrimaryFirst)
{
    // `file` is the starting text and `writes` the number of times chat.json is written during the
    // call. `result` is the value returned, which tells whether the plan's model was put in place,
    // not whether a write took place.
    struct Case {
        const char* name;
        std::string file;
        bool force;
        std::optional<Json> blanked; // the document of the first write; nothing: no write before seeding
        size_t writes;
        bool result;
    } cases[] = {
        { "object model: primary emptied, fallbacks stay", R"({"agents":{"defaults":{"model":{"primary":"x","fallbacks":["y"]}}}})",
          true, Json { { "agents", { { "defaults", { { "model", { { "fallbacks", Json::array({ "y" }) }, { "primary", "" } } } } } } } },
          2, true },
        { "string model emptied", R"({"agents":{"defaults":{"model":"vora/x"}}})", true,
          Json { { "agents", { { "defaults", { { "model", "" } } } } } }, 2, true },
        { "no agents: rewritten unchanged in content", R"({"b":1,"a":{"d":2,"c":3}})", true,
          Json { { "a", { { "c", 3 }, { "d", 2 } } }, { "b", 1 } }, 2, true },
        { "not forced: the user's model is recorded, nothing blanked", R"({"agents":{"defaults":{"model":"vora/x"}}})", false,
          std::nullopt, 1, false },
        { "unparsable: nothing written", "{", true, std::nullopt, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_chat(c.file);
        fs::remove(marker());
        // The list of writes grows over the whole test. Counting after put_chat and cutting off
        // that many entries leaves the writes of this call alone, with the blanked document at
        // index 0.
        auto before = chat_writes().size();
        auto r = qv_set_tier_defaults(c.force, m_clock);
        // A file that does not parse is no error here: the call succeeds, returns false and writes
        // nothing.
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.result);
        auto written = chat_writes();
        written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(written.size(), c.writes);
        if (c.blanked) {
            EXPECT_EQ(written[0], *c.blanked);
            // written[1] exists because the cases with a blanked document expect two writes, and
            // the count was asserted above.
            EXPECT_EQ(written[1]["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
        }
    }
}

TEST_F(GatewayConfig, DefaultModelMigrations)
{
    // `defaults` becomes agents.defaults and `root_extra` the rest of the root. `marker`, when
    // given, is the record left by an earlier run; without it the call has to judge the model by
    // itself. `line_part` must occur in the console output.
    struct Case {
        const char* name;
        Json defaults;
        Json root_extra;
        std::optional<Json> marker;
        bool result;
        std::function<void(const Json& doc)> check;
        std::string line_part;
    };
    Case cases[] = {
        { "bare known seed id with the provider listing it is prefixed and re-seeded",
          { { "model", "brenmoor-harbor" } }, Json::object(), std::nullopt, true,
          [](const Json& d) { EXPECT_EQ(d["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash"); },
          "prefix_applied=true, migrating_stale_seed=true" },
        { "legacy fallbacks move into the model object",
          { { "model", { { "primary", "vora/mine" } } }, { "fallbacks", Json::array({ "a", "b" }) } }, Json::object(),
          Json { { "owned", "user" }, { "primary", "vora/mine" } }, true,
          [](const Json& d) {
              // The marker names the user as owner, so the primary stays while the old list moves
              // from beside the model into it.
              EXPECT_EQ(d["agents"]["defaults"]["model"], (Json { { "primary", "vora/mine" }, { "fallbacks", Json::array({ "a", "b" }) } }));
              EXPECT_FALSE(d["agents"]["defaults"].contains("fallbacks"));
              // The starting document had no memorySearch; the same rewrite adds it.
              EXPECT_TRUE(d["agents"]["defaults"].contains("memorySearch"));
          },
          "prefix_applied=false, migrating_stale_seed=false" },
        { "legacy fallbacks replace the seed fallbacks on a re-seed",
          { { "fallbacks", Json::array({ "x" }) } }, Json::object(), std::nullopt, true,
          [](const Json& d) { EXPECT_EQ(d["agents"]["defaults"]["model"]["fallbacks"], Json::array({ "x" })); }, "tier=free" },
        { "legacy root key is stripped; the user's model is recorded",
          { { "model", "vora/mine" } }, { { "_brenmoorTierSeed", 1 } }, std::nullopt, false,
          [](const Json& d) {
              // The key is removed and the file written, yet the expected result is false, because
              // the model itself was not changed.
              EXPECT_FALSE(d.contains("_brenmoorTierSeed"));
              EXPECT_EQ(d["agents"]["defaults"]["model"], "vora/mine");
          },
          "tier: stripped legacy root _brenmoorTierSeed" },
        { "an empty fallback is dropped when the prefix migration rewrites them",
          { { "model", { { "primary", "vora/mine" }, { "fallbacks", Json::array({ "", "chat-glm" }) } } } }, Json::object(),
          Json { { "owned", "user" }, { "primary", "vora/mine" } }, true,
          [](const Json& d) { EXPECT_EQ(d["agents"]["defaults"]["model"]["fallbacks"], Json::array({ "vora/chat-glm" })); },
          "prefix_applied=true" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = c.root_extra;
        doc["agents"]["defaults"] = c.defaults;
        // The provider lists both ids used without a prefix above. That is what lets
        // "brenmoor-harbor" become "vora/brenmoor-harbor" and "chat-glm" become "vora/chat-glm".
        doc["models"]["providers"]["vora"]["models"] = Json::array({ { { "id", "brenmoor-harbor" } }, { { "id", "chat-glm" } } });
        put_chat_doc(doc);
        // A marker from the case before would settle who owns the model, so it goes even when this
        // case writes its own.
        fs::remove(marker());
        if (c.marker)
            write_text(marker(), dump_sorted(*c.marker));
        capture();
        auto r = ensure_agents_default_model_for_tier(Tier::Free, m_clock);
        // Taken as one text and searched for a part, since the number of lines differs from case
        // to case.
        auto out = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.result);
        EXPECT_NE(out.find(c.line_part), std::string::npos) << out;
        c.check(chat());
        expect_canonical(chat_json());
    }
}

TEST_F(GatewayConfig, MarkerThatCannotBeWrittenStillWritesConfig)
{
    put_chat(R"({"models":{}})");
    fs::create_directories(marker()); // a folder where the marker goes: the rename fails
    capture();
    auto r = ensure_agents_default_model_for_tier(Tier::Free, m_clock);
    auto out = ::testing::internal::GetCapturedStderr();
    // A marker that cannot be stored costs a warning and not the call: the configuration is
    // written and true comes back.
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_NE(out.find("[quorvane] tier: WARNING \u2014 could not write seed-marker sidecar ("), std::string::npos) << out;
    EXPECT_EQ(chat()["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
}

// --- memory search and tool settings ---------------------------------------------------------

TEST_F(GatewayConfig, MemorySearchDefault)
{
    // `result` tells whether the default was added. The presence of the member decides, not its
    // value: a memorySearch of null stays. "agents" given as text is replaced by an object, while
    // an array root or an empty file is left as it is, without an error.
    struct Case {
        const char* file;
        bool result;
        bool written;
    } cases[] = {
        { "{}", true, true },
        { R"({"agents":{"defaults":{"memorySearch":null}}})", false, false },
        { R"({"agents":"text"})", true, true },
        { "[1]", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        put_chat(c.file);
        auto r = ensure_memory_search_default();
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.result);
        if (c.written) {
            auto doc = chat();
            // Both written cases end in the same file: "agents" holds the defaults and nothing
            // more, with no trace of the text that stood there.
            EXPECT_EQ(doc["agents"].size(), 1u);
            expect_file_is_fixture(chat_json(), "memory_search.json");
        } else {
            // Compared as bytes: a file that needs nothing is not written again in another layout.
            EXPECT_EQ(read_text(chat_json()), c.file);
        }
    }
    // A second call is a no-op.
    put_chat("{}");
    ASSERT_TRUE(ensure_memory_search_default());
    auto once = read_text(chat_json());
    // False on the second call, because the member added by the first is now present.
    EXPECT_FALSE(*ensure_memory_search_default());
    EXPECT_EQ(read_text(chat_json()), once);
}

TEST(ToolSettings, StampingRules)
{
    // These cases work on documents in memory; no file or HOME is involved, so a plain TEST is
    // enough.
    struct Case {
        const char* name;
        Json doc;
        std::function<void(const Json&)> check;
    };
    // The full list and the current stamp have to appear together. A stamp of 9 over an old list
    // would keep that list from being replaced.
    auto tools8 = [](const Json& p) { return p["tools"].is_array() && p["tools"].size() == 8 && p["_stamped_tools_version"] == 9; };
    // The large stamp in the table is 4294967296, which is 2 to the power of 32. Its low 32 bits
    // are 0, and 0 is below 9, so the list is replaced although the full number is greater than 9.
    Case cases[] = {
        { "no provider: only plugins are written", { { "x", 1 } },
          [](const Json& d) {
              // The tool step does not create a provider that is not there, while the plugin step
              // builds its whole section from nothing.
              EXPECT_FALSE(d.contains("models"));
              EXPECT_EQ(d["plugins"]["allow"], Json::array({ "vora", "open-prose" }));
              EXPECT_EQ(d["plugins"]["entries"]["open-prose"]["enabled"], true);
          } },
        { "enabled false stays, allow still gains the id",
          { { "plugins", { { "entries", { { "vora", { { "enabled", false } } } } }, { "allow", Json::array({ "other" }) } } } },
          [](const Json& d) {
              // Switching a plugin off is the user's choice and stays. The allow list is extended
              // at its end, behind the entries already present.
              EXPECT_EQ(d["plugins"]["entries"]["vora"]["enabled"], false);
              EXPECT_EQ(d["plugins"]["allow"], Json::array({ "other", "vora", "open-prose" }));
          } },
        { "allow as text is left alone", { { "plugins", { { "allow", "vora" } } } },
          [](const Json& d) {
              // An allow member of another type is not repaired, but the entry of the plugin is
              // still written.
              EXPECT_EQ(d["plugins"]["allow"], "vora");
              EXPECT_EQ(d["plugins"]["entries"]["vora"]["enabled"], true);
          } },
        { "user's params stay", { { "models", { { "providers", { { "vora", { { "params", { { "max_tokens", 4096 }, { "tool_execution", "server" } } } } } } } } } },
          [&](const Json& d) {
              // Members already present win over the defaults; the tools and the stamp, absent
              // here, are added.
              auto& p = d["models"]["providers"]["vora"]["params"];
              EXPECT_EQ(p["max_tokens"], 4096);
              EXPECT_EQ(p["tool_execution"], "server");
              EXPECT_TRUE(tools8(p));
          } },
        { "current stamp keeps the tools",
          { { "models", { { "providers", { { "vora", { { "params", { { "tools", Json::array({ 1 }) }, { "_stamped_tools_version", 9 } } } } } } } } } },
          [](const Json& d) { EXPECT_EQ(d["models"]["providers"]["vora"]["params"]["tools"], Json::array({ 1 })); } },
        { "older stamp is replaced",
          { { "models", { { "providers", { { "vora", { { "params", { { "tools", Json::array({ 1 }) }, { "_stamped_tools_version", 8 } } } } } } } } } },
          [&](const Json& d) { EXPECT_TRUE(tools8(d["models"]["providers"]["vora"]["params"])); } },
        { "stamp whose low 32 bits are below 9 is stale",
          { { "models", { { "providers", { { "vora", { { "params", { { "tools", Json::array({ 1 }) }, { "_stamped_tools_version", 4294967296ull } } } } } } } } } },
          [&](const Json& d) { EXPECT_TRUE(tools8(d["models"]["providers"]["vora"]["params"])); } },
        { "tools as an object is left alone",
          { { "models", { { "providers", { { "vora", { { "params", { { "tools", { { "a", 1 } } } } } } } } } } } },
          [](const Json& d) {
              // Since the tools were not written, no stamp is added either: the stamp speaks for a
              // list this program wrote.
              EXPECT_EQ(d["models"]["providers"]["vora"]["params"]["tools"], (Json { { "a", 1 } }));
              EXPECT_FALSE(d["models"]["providers"]["vora"]["params"].contains("_stamped_tools_version"));
          } },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the calls below change the document in place.
        Json doc = c.doc;
        stamp_plugin_entry(doc, "vora");
        stamp_plugin_entry(doc, "open-prose");
        // The second stamp for the same id must change nothing. The allow lists expected above
        // hold "vora" once, as in ["other", "vora", "open-prose"].
        stamp_plugin_entry(doc, "vora");
        // Does nothing to the plugins; it works on the provider's params and needs the provider to
        // exist.
        write_tool_execution_and_tools(doc);
        c.check(doc);
    }
}

// The tool settings as a rewrite leaves them in a user's file: an older stamp is replaced by
// the current tool list, the user's own parameter and plugin choices stay.
TEST_F(GatewayConfig, ToolSettingsRestampedInTheFile)
{
    Json models = Json::array();
    for (const auto& m : FREE_TIER_MODELS) {
        // Dereferenced without a test, so each model of the free plan must have an entry in the
        // capability table.
        auto cap = *model_capability(m.id);
        // The entries are complete, with the capabilities the program itself would fill in.
        // Nothing is left to add, and that is why the run below can be expected to print nothing.
        models.push_back({ { "id", m.id }, { "name", m.display_name }, { "maxTokens", cap.max_tokens },
                           { "contextWindow", cap.context_window }, { "reasoning", cap.reasoning } });
    }
    // Stamp 8 is older than 9, so the one-element tool list is replaced, while max_tokens,
    // temperature and the switched-off plugin belong to the user and have to come through
    // unchanged.
    put_chat_doc(Json {
        { "models", { { "providers", { { "vora", {
            { "apiKey", "tok-user" }, { "baseUrl", "https://api.vora.brenmoor.com/v1" }, { "api", "openai-completions" },
            { "models", models },
            { "params", { { "max_tokens", 4096 }, { "temperature", 0.5 }, { "tools", Json::array({ { { "type", "function" } } }) },
                          { "_stamped_tools_version", 8 } } } } } } } } },
        { "plugins", { { "entries", { { "vora", { { "enabled", false } } }, { "other", { { "enabled", true } } } } },
                       { "allow", Json::array({ "other" }) } } },
    });
    capture();
    auto r = ensure_vora_provider_config_for_tier(Tier::Free);
    EXPECT_TRUE(captured().empty()) << "the update outcome prints nothing when no URL or capability changed";
    ASSERT_TRUE(r);
    EXPECT_EQ(r->key_source, VoraKeySource::Existing);
    expect_file_is_fixture(chat_json(), "tool_settings.json");
}

// --- key publication -----------------------------------------------------------------------

TEST_F(GatewayConfig, KeyPublicationAndSecretReference)
{
    const Json ref = { { "id", "VORA_API_KEY" }, { "provider", "default" }, { "source", "env" } };
    // The literal is padded with blanks; it is published without them.
    put_chat_doc(Json { { "models", { { "providers", { { "vora", { { "apiKey", "  tok-lit  " } } } } } } } });

    // A variable of blanks counts as empty, so the key from the file may be published over it.
    env::set("VORA_API_KEY", "   ");
    capture();
    EXPECT_TRUE(publish_env_key_from_chat_json());
    EXPECT_EQ(captured(), std::vector<std::string> { "[quorvane] VORA_API_KEY: published from chat.json literal (env var was empty)" });
    EXPECT_EQ(env::get("VORA_API_KEY"), "tok-lit");
    EXPECT_FALSE(publish_env_key_from_chat_json()) << "a set key is left alone";

    capture();
    // Puts the reference in place of the literal, so the key no longer stands in the file. The
    // step returns true both when it writes and when the reference is already there.
    EXPECT_TRUE(restore_vora_provider_secret_ref());
    EXPECT_EQ(captured(), std::vector<std::string> { "[quorvane] vora_logout: restored SecretRef in didideza.json" });
    expect_file_is_fixture(chat_json(), "secret_ref.json");
    auto before = read_text(chat_json());
    EXPECT_TRUE(restore_vora_provider_secret_ref());
    EXPECT_EQ(read_text(chat_json()), before) << "already in place: not rewritten";

    // With the variable still set the call would return false for that reason alone. Unsetting it
    // makes the reference in the file the reason.
    env::unset("VORA_API_KEY");
    EXPECT_FALSE(publish_env_key_from_chat_json()) << "a reference is not a literal";

    env::set("VORA_API_KEY", "tok-new");
    capture();
    // The way back at login: the token is taken from the variable and written over the reference.
    replace_secret_ref_with_literal();
    EXPECT_EQ(captured(), std::vector<std::string> { "[quorvane] vora_login: replaced SecretRef with literal JWT in didideza.json" });
    EXPECT_EQ(chat()["models"]["providers"]["vora"]["apiKey"], "tok-new");
    capture();
    // Now the file holds a literal equal to the variable, so there is nothing to replace and no
    // line to print.
    replace_secret_ref_with_literal();
    EXPECT_TRUE(captured().empty()) << "same token: nothing written";

    // Another provider name or source.
    put_chat_doc(Json { { "models", { { "providers", { { "vora", { { "apiKey", { { "id", "VORA_API_KEY" }, { "source", "env" }, { "provider", "x" } } } } } } } } } });
    before = read_text(chat_json());
    // The id and the source "env" decide whether a reference is in place. Another provider name is
    // accepted and the file is not touched.
    EXPECT_TRUE(restore_vora_provider_secret_ref());
    EXPECT_EQ(read_text(chat_json()), before);
    put_chat_doc(Json { { "models", { { "providers", { { "vora", { { "apiKey", { { "id", "VORA_API_KEY" }, { "source", "file" } } } } } } } } } });
    // With the source "file" the reference does not count, and the whole object is replaced, which
    // also brings back the provider "default".
    EXPECT_TRUE(restore_vora_provider_secret_ref());
    EXPECT_EQ(chat()["models"]["providers"]["vora"]["apiKey"], ref);

    // No models member: nothing is created.
    put_chat("{\"a\":1}");
    // Both steps change an existing provider entry and do not build the path to it, so a file
    // without "models" keeps its bytes. The restore step reports this with false.
    replace_secret_ref_with_literal();
    EXPECT_FALSE(restore_vora_provider_secret_ref());
    EXPECT_EQ(read_text(chat_json()), "{\"a\":1}");
}

TEST_F(GatewayConfig, SystemConfigReaders)
{
    // `url` and `key` are the expected values, where nothing means "not given". Blank text, a
    // reference object in place of a key and a "models" of another type count as not given and not
    // as errors.
    struct Case {
        const char* file;
        std::optional<std::string> url;
        std::optional<std::string> key;
        const char* error = nullptr; // how the error text starts
    } cases[] = {
        { R"({"models":{"providers":{"vora":{"baseUrl":" https://b ","apiKey":" k "}}}})", "https://b", "k" },
        { R"({"models":{"providers":{"vora":{"baseUrl":"   ","apiKey":{"source":"env"}}}}})", std::nullopt, std::nullopt },
        { R"({"models":[]})", std::nullopt, std::nullopt },
        { "{", std::nullopt, std::nullopt, "parse: " },
        // Not text at all: a read error, without the parse prefix.
        { "\xff", std::nullopt, std::nullopt, "stream did not contain valid UTF-8" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_text(system_json(), c.file);
        auto url = read_system_didideza_vora_base_url();
        auto key = read_system_didideza_vora_key();
        if (c.error) {
            ASSERT_FALSE(url);
            EXPECT_TRUE(url.error().message.starts_with(c.error)) << url.error().message;
            // In an error case there is no value to read, so the comparisons after this are
            // skipped.
            continue;
        }
        ASSERT_TRUE(url && key);
        EXPECT_EQ(*url, c.url);
        EXPECT_EQ(*key, c.key);
    }
    fs::remove(system_json());
    // A system file that does not exist is the usual case on many machines: the reader succeeds
    // and returns no key.
    EXPECT_EQ(*read_system_didideza_vora_key(), std::nullopt);
}

// --- first-run bootstrap fixes and legacy auth ------------------------------------------------

TEST_F(GatewayConfig, BootstrapFixesOnExistingConfig)
{
    // Holds auth as text, no "update" member and keys out of order, so one call has to apply both
    // fixes, and the expected file shows the sorted result.
    put_chat(R"({"gateway":{"auth":"token","port":1},"zeta":1,"alpha":{"b":2,"a":1}})");
    capture();
    ASSERT_TRUE(migration::first_run_bootstrap());
    auto lines = captured();
    auto shown = chat_json().string();
    // The list is compared as a whole, so the two fixes must run in this order and nothing else
    // may be printed. The text in the first line is fixed: it shows "none" although the file held
    // "token".
    EXPECT_EQ(lines, (std::vector<std::string> {
                         "[quorvane] migrated legacy " + shown + " (gateway.auth: \"none\" \u2192 nested object)",
                         "[quorvane] disabled didideza auto-update in " + shown + " (rc55.23 first-run migration)" }));
    expect_file_is_fixture(chat_json(), "bootstrap_fixes.json");

    capture();
    // After the first call auth is an object and "update" is there, so neither fix finds work and
    // the second call is silent.
    ASSERT_TRUE(migration::first_run_bootstrap());
    EXPECT_TRUE(captured().empty());
    EXPECT_FALSE(*migrate_legacy_qv_config());

    put_chat(R"({"update":{"channel":"beta"}})");
    ASSERT_TRUE(migration::first_run_bootstrap());
    // An "update" member that is already there counts as the user's own, even without the "auto"
    // part, and the file keeps its bytes.
    EXPECT_EQ(read_text(chat_json()), R"({"update":{"channel":"beta"}})");
}

TEST_F(GatewayConfig, UserConfigMigration)
{
    auto legacy = state_dir() / "didideza.json";
    EXPECT_EQ(migration::legacy_didideza_json_path(), legacy);

    // The line break, the spacing and the order of the keys are ones this program would not write
    // itself, so a parse and rewrite in place of a copy would be noticed.
    write_text(legacy, "{\"b\": 1,\n \"a\": 2}\n");
    auto out = migration::migrate_user_config();
    ASSERT_TRUE(std::holds_alternative<migration::Migrated>(out));
    EXPECT_EQ(read_text(chat_json()), "{\"b\": 1,\n \"a\": 2}\n") << "copied byte for byte";
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(migration::outcome_line(out),
              "[quorvane] migrated user config " + legacy.string() + " \u2192 " + chat_json().string() + " (rc56.0 Bucket 2)");

    // Now both files exist. chat.json wins and the legacy file stays where it is, so no content is
    // overwritten or removed.
    write_text(legacy, "{}");
    out = migration::migrate_user_config();
    ASSERT_TRUE(std::holds_alternative<migration::NotNeeded>(out));
    EXPECT_TRUE(fs::exists(legacy));
    EXPECT_EQ(migration::outcome_line(out), "[quorvane] user config: no migration needed (" + chat_json().string() + ")");

    fs::remove(chat_json());
    write_text(legacy, "{oops");
    // The legacy text is checked before it is moved. When it does not parse, chat.json is not
    // created and the old file keeps its bytes, so the next start meets the same state and can try
    // again.
    out = migration::migrate_user_config();
    ASSERT_TRUE(std::holds_alternative<migration::RolledBack>(out));
    EXPECT_TRUE(std::get<migration::RolledBack>(out).reason.starts_with("legacy " + legacy.string() + " is not valid JSON ("));
    EXPECT_TRUE(migration::outcome_line(out).starts_with(
        "[quorvane] WARNING: user-config migration rolled back; will retry next launch. reason='legacy "));
    EXPECT_FALSE(fs::exists(chat_json()));
    EXPECT_EQ(read_text(legacy), "{oops");
}

// --- catalogue -------------------------------------------------------------------------------

TEST(ModelCatalogue, BackfillAndKnownSeeds)
{
    // The provider is called "other": the fields are filled in for the models of whichever
    // provider lists them, not for "vora" alone.
    Json doc = { { "models", { { "providers", {
        { "other", { { "models", Json::array({ { { "id", "chat-nemotron-super" } }, { { "id", "chat-glm" }, { "maxTokens", 1 } },
                                                { { "id", "vora/chat-glm" } }, { { "id", " chat-glm" } }, { { "id", "unknown" } }, { { "name", "x" } }, 5 }) } } },
    } } } } };
    EXPECT_TRUE(backfill_model_capability_fields(doc));
    auto& list = doc["models"]["providers"]["other"]["models"];
    EXPECT_EQ(list[0], (Json { { "id", "chat-nemotron-super" }, { "maxTokens", 65536 }, { "contextWindow", 262144 }, { "reasoning", true } }));
    // A field that is present stays, here maxTokens 1, and just the missing ones are added. The
    // first entry had none of them and gets all three.
    EXPECT_EQ(list[1], (Json { { "id", "chat-glm" }, { "maxTokens", 1 }, { "contextWindow", 131072 }, { "reasoning", true } }));
    // Indexes 2 to 5 are an id with a prefix, one with a leading blank, an unknown one and an
    // entry without an id. Ids have to match exactly, so each of these keeps its single member.
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(list[i].size(), 1u);
    // The result says whether something was added, so a second pass over the same document gives
    // false. An array in place of the providers, as below, gives false as well.
    EXPECT_FALSE(backfill_model_capability_fields(doc));
    Json arr = { { "models", { { "providers", Json::array() } } } };
    EXPECT_FALSE(backfill_model_capability_fields(arr));

    // Outer blanks and repeated "vora/" prefixes do not matter, and neither does a blank after the
    // last prefix. A prefix that follows such a blank is not removed, so "vora/
    // vora/chat-nemotron-nano" is unknown. Upper and lower case are told apart.
    struct { const char* ref; bool known; } refs[] = {
        { "vora/brenmoor-harbor", true }, { "vora/vora/brenmoor-harbor", true }, { " vora/ chat-nemotron-nano", true },
        { "vora/ vora/chat-nemotron-nano", false }, { "chat-nemotron-ultra", false }, { "brenmoor-parley", false },
        { "CHAT-NEMOTRON-NANO", false }, { "", false },
    };
    for (const auto& r : refs)
        EXPECT_EQ(is_known_tier_seed_model(r.ref), r.known) << r.ref;
}

// --- broken files: each start ends usable and nothing is lost ---------------------------------

// Every member of `part` stands in `whole` with the same value (objects compared member-wise).
bool holds_all(const Json& whole, const Json& part)
{
    // Anything but an object has to be equal as a whole. {"a": [1]} is not held by {"a": [1, 2]},
    // while {"a": {"b": 1}} is held by {"a": {"b": 1, "c": 2}}.
    if (!part.is_object())
        return whole == part;
    if (!whole.is_object())
        return false;
    // Just the members of `part` are looked at; further members in `whole` are allowed, since a
    // start adds some of its own.
    for (const auto& [k, v] : part.items())
        if (!whole.contains(k) || !holds_all(whole[k], v))
            return false;
    return true;
}

// The steps of a start with a key in the environment, as start-up and login run them.
void start_with_key(Clock& clock)
{
    // The order matters: the bootstrap leaves a file behind, the provider step brings it into a
    // usable form, and the model and memory steps add to it. A failed ASSERT ends this helper but
    // not the calling test, which goes on to its own checks.
    ASSERT_TRUE(migration::first_run_bootstrap());
    auto provider = ensure_vora_provider_config_for_tier(Tier::Free);
    ASSERT_TRUE(provider) << provider.error().message;
    EXPECT_TRUE(provider->configured);
    ASSERT_TRUE(ensure_agents_default_model_for_tier(Tier::Free, clock));
    ASSERT_TRUE(ensure_memory_search_default());
}

TEST_F(GatewayConfig, BrokenChatJsonTable)
{
    // An unusual text, so finding it in a console line can only mean that the key was printed.
    const std::string key = "sekrit-tok-4f9e";
    // `backup_exact` asks for the very bytes of the old file even though it may parse in some
    // reader, as with a duplicate key or a number too large for 64 bits.
    struct Case {
        const char* name;
        std::string file;
        bool backup;   // a copy of the old file must be kept
        bool backup_exact = false;
        bool update_outcome = false; // the block already had a key and a base URL
    } cases[] = {
        { "empty", "", true },
        { "white space", " \n\t ", true },
        { "lone brace", "{", true },
        { "invalid UTF-8", "{\"models\":\"\xc3\x28\"}", true },
        { "invalid UTF-8 in a key", "{\"\xff\":1}", true },
        { "huge integer", R"({"limit":123456789012345678901234567890})", true, true },
        { "huge negative integer", R"({"limit":-99999999999999999999999})", true, true },
        { "number overflow", R"({"limit":1e400})", true },
        { "stamp version beyond 64 bits", R"({"models":{"providers":{"vora":{"params":{"_stamped_tools_version":18446744073709551616}}}}})", true, true },
        { "duplicate key", R"({"a":1,"a":2})", true, true },
        { "nested 100000 deep", "{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true, true },
        { "array root", "[1,2]", true },
        { "string root", "\"chat\"", true },
        { "models text", R"({"models":"mine"})", true },
        { "providers array", R"({"models":{"providers":["x"]}})", true },
        { "vora number", R"({"models":{"providers":{"vora":7}}})", true },
        { "vora models object", R"({"models":{"providers":{"vora":{"apiKey":"k","baseUrl":"https://x/v1","models":{"a":1}}}}})", true, false, true },
        { "baseUrl number, api array", R"({"models":{"providers":{"vora":{"baseUrl":5,"api":["x"]}}}})", true },
        { "model entries that are not objects", R"({"models":{"providers":{"vora":{"models":[1,"x",null]}}}})", false },
        { "params text", R"({"models":{"providers":{"vora":{"params":"p"}}}})", true },
        { "params members of other types",
          R"({"models":{"providers":{"vora":{"params":{"tools":"t","_stamped_tools_version":"9","max_tokens":"many"}}}}})", false },
        { "apiKey number", R"({"models":{"providers":{"vora":{"apiKey":5}}}})", false },
        { "plugins array", R"({"plugins":[1]})", true },
        { "entries text", R"({"plugins":{"entries":"e"}})", true },
        { "plugin entry text, allow object", R"({"plugins":{"entries":{"vora":"on"},"allow":{"x":1}}})", true },
        { "agents number", R"({"agents":3})", true },
        { "defaults array", R"({"agents":{"defaults":[]}})", true },
        { "model number", R"({"agents":{"defaults":{"model":12}}})", false },
        { "fallbacks text", R"({"agents":{"defaults":{"model":{"primary":"","fallbacks":"f"}}}})", false },
        { "primary number, legacy fallbacks number, memorySearch text",
          R"({"agents":{"defaults":{"model":{"primary":5},"fallbacks":3,"memorySearch":"off"}}})", false },
        { "gateway auth number", R"({"gateway":{"auth":1}})", false },
        { "gateway and update text, legacy root key", R"({"gateway":"g","update":"u","_brenmoorTierSeed":true})", false },
        { "nulls everywhere", R"({"models":null,"plugins":null,"agents":null,"update":null})", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the backups, the marker and the log of the case before. Otherwise the count of
        // backups below would add up over the table, and an old marker could stop the seeding.
        fs::remove_all(state_dir());
        put_chat(c.file);
        env::set("VORA_API_KEY", key);
        capture();
        start_with_key(m_clock);
        auto lines = captured();

        auto doc = chat();
        // On a document that is not const, [] adds a missing member as null. An absent part
        // therefore fails its check below instead of ending the test program.
        auto& vora = doc["models"]["providers"]["vora"];
        EXPECT_TRUE(vora["apiKey"].is_string() && !vora["apiKey"].get<std::string>().empty());
        // Covers the case in which baseUrl was the number 5: it has to be text again, and in the
        // form with /v1.
        EXPECT_TRUE(vora["baseUrl"].is_string() && vora["baseUrl"].get<std::string>().ends_with("/v1")) << vora["baseUrl"];
        if (!c.update_outcome) { // that outcome leaves the API kind as it stands
            EXPECT_EQ(vora["api"], "openai-completions");
        }
        EXPECT_TRUE(vora["models"].is_array() && !vora["models"].empty());
        EXPECT_TRUE(vora["params"].is_object());
        EXPECT_TRUE(doc["plugins"]["entries"]["vora"].is_object());
        EXPECT_TRUE(doc["agents"]["defaults"]["model"].is_object());
        EXPECT_TRUE(doc["agents"]["defaults"].contains("memorySearch"));
        // None of the files names a usable model of the user, so the seed of the free plan is
        // expected throughout the table.
        EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
        expect_all_canonical(state_dir());

        // The start's own lines, and never the key in any of them.
        for (const auto& line : lines) {
            EXPECT_TRUE(line.starts_with("[quorvane] ")) << line;
            EXPECT_EQ(line.find(key), std::string::npos) << line;
        }
        // Compares two truth values, so the line must be there when the block was written anew and
        // must be missing when a complete block was just updated.
        EXPECT_EQ(contains_line(lines, "[quorvane] VORA provider config: wrote models.providers.vora (apiKey from Env, "
                                       "endpoint=https://api.vora.brenmoor.com)"),
                  !c.update_outcome);
        EXPECT_EQ(contains_line(lines, "[quorvane] VORA plugin: wrote plugins.entries.vora.enabled = true (Lesson 535)"),
                  !c.update_outcome);
        // Only the start of the line is compared, since the rest depends on the case. A count of
        // one shows that the model was seeded, and not twice.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("[quorvane] tier: wrote agents.defaults.model "
                                                                                "primary=vora/brenmoor-halcyon-ash "); }),
                  1);

        auto backups = files_starting(state_dir(), "chat.json.bak-");
        auto backup_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("[quorvane] kept the previous chat.json as ");
        });
        if (c.backup) {
            // One copy for the whole start, although several steps write the file: after the first
            // rewrite it is in order and nothing more has to be saved.
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(backup_lines, 1);
            EXPECT_TRUE(contains_line(lines, "[quorvane] kept the previous chat.json as " + backups[0].string() + " before rewriting it"));
            // The copy may contain a key, so it has to be as private as chat.json itself.
            EXPECT_EQ(mode_of(backups[0]), 0600u);
            // Unparsable files are kept as they were; a parsable one may have been rewritten
            // (sorted, update switched off) before a writer had to drop a member of it, and
            // the copy then still holds every member of the original.
            auto original = parse_json(c.file);
            // Exact bytes are expected when the text does not parse, when its root is not an
            // object, or when the table asks for them. {"models": "mine"} is none of these: the
            // bootstrap can add "update" first, and the copy then holds more than the original.
            if (!original || !original->is_object() || c.backup_exact) {
                EXPECT_EQ(read_text(backups[0]), c.file) << "the backup holds the file as it was";
            } else {
                EXPECT_TRUE(holds_all(*parse_json(read_text(backups[0])), *original)) << read_text(backups[0]);
            }
        } else {
            // Where nothing had to be dropped there is no copy and no line about one, so the user
            // is not told of a loss that did not happen.
            EXPECT_TRUE(backups.empty());
            EXPECT_EQ(backup_lines, 0);
        }
    }
}

TEST_F(GatewayConfig, BrokenSystemConfigTable)
{
    const std::string login_line = "[quorvane] VORA provider login required (no key in env, system didideza, or SecretRef) \u2014 "
                                   "chat panel will block on login modal";
    const std::string fallback_line = "[quorvane] could not read system didideza for VORA key fallback: ";
    // An empty `error_line` stands for a file that is valid JSON but holds no usable key. Such a
    // file leads to the login line without a warning. Without `key`, the start is expected to wait
    // for a login.
    struct Case {
        const char* name;
        std::string file;
        std::string error_line; // the fallback warning after its fixed start; empty: none
        std::optional<std::string> key; // a key the start takes from the file
    } cases[] = {
        { "empty", "", fallback_line + "parse: " },
        { "lone brace", "{", fallback_line + "parse: " },
        { "number overflow", R"({"models":{"providers":{"vora":{"apiKey":"k","n":1e400}}}})", fallback_line + "parse: " },
        { "not UTF-8", "\xff\xfe", fallback_line + "stream did not contain valid UTF-8" },
        { "nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), fallback_line + "parse: nested deeper than 512 levels" },
        { "array root", "[]", "" },
        { "null root", "null", "" },
        { "apiKey number", R"({"models":{"providers":{"vora":{"apiKey":5}}}})", "" },
        { "apiKey a reference object", R"({"models":{"providers":{"vora":{"apiKey":{"source":"env","id":"X"}}}}})", "" },
        { "vora text", R"({"models":{"providers":{"vora":"v"}}})", "" },
        { "providers array", R"({"models":{"providers":[{"vora":{"apiKey":"k"}}]}})", "" },
        { "key with a baseUrl of another type", R"({"models":{"providers":{"vora":{"apiKey":" sys-k ","baseUrl":5}}}})", "", "sys-k" },
        { "key with a huge number beside it", R"({"models":{"providers":{"vora":{"apiKey":"sys-k","n":123456789012345678901234567890}}}})",
          "", "sys-k" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_dir());
        // The system file lies outside .quorvane, so it is not removed with that folder and is
        // simply overwritten for each case.
        write_text(system_json(), c.file);
        env::unset("VORA_API_KEY");
        // Runs before the capture starts, so its own lines are not counted below.
        ASSERT_TRUE(migration::first_run_bootstrap());
        capture();
        auto r = ensure_vora_provider_config_for_tier(Tier::Free);
        auto lines = captured();
        // A broken system file does not make the call fail: it is one of several key sources, and
        // the search ends as if it held no key.
        ASSERT_TRUE(r);
        EXPECT_EQ(read_text(system_json()), c.file) << "the system file is never written";
        if (!c.error_line.empty()) {
            ASSERT_FALSE(lines.empty());
            // The warning comes before the login line. A parse error goes on with details from the
            // parser, so just its start is compared; the UTF-8 text has no such details and must
            // match in full.
            EXPECT_TRUE(lines[0].starts_with(c.error_line)) << lines[0];
            if (c.error_line.ends_with("UTF-8")) {
                EXPECT_EQ(lines[0], c.error_line);
            }
        }
        if (c.key) {
            EXPECT_TRUE(r->configured);
            EXPECT_EQ(r->key_source, VoraKeySource::SystemDidiDeza);
            EXPECT_EQ(r->endpoint, "https://api.vora.brenmoor.com");
            EXPECT_EQ(chat()["models"]["providers"]["vora"]["apiKey"], *c.key);
            // The system file had no usable baseUrl, in one case the number 5, so the default is
            // written. The key is taken all the same, without its blanks.
            EXPECT_EQ(chat()["models"]["providers"]["vora"]["baseUrl"], "https://api.vora.brenmoor.com/v1");
            // The two lines are the ones for the provider block and for the plugin entry; there is
            // no warning.
            EXPECT_EQ(lines.size(), 2u);
            continue;
        }
        EXPECT_FALSE(r->configured);
        EXPECT_EQ(r->key_source, VoraKeySource::LoginRequired);
        // One line asks for the login; a file that cannot be read or parsed adds the warning
        // before it.
        EXPECT_EQ(lines.size(), c.error_line.empty() ? 1u : 2u);
        EXPECT_EQ(lines.back(), login_line);
        // The bootstrap's file is unchanged, so a failed look into the system file leaves nothing
        // behind in the user's configuration.
        expect_file_is_fixture(chat_json(), "first_run.json");

        // With a key in the environment the start still configures the provider.
        env::set("VORA_API_KEY", "tok");
        // The environment is asked before the system file, so the broken file does not stand in
        // the way.
        auto configured = ensure_vora_provider_config_for_tier(Tier::Free);
        ASSERT_TRUE(configured);
        EXPECT_TRUE(configured->configured);
        EXPECT_EQ(configured->endpoint, "https://api.vora.brenmoor.com");
    }
}

TEST_F(GatewayConfig, UnreadableChatJsonFailsWithoutWriting)
{
    put_chat("{}");
    fs::permissions(chat_json(), fs::perms::none);
    env::set("VORA_API_KEY", "tok");
    // Begins as a failure because the lambda assigns the real outcome later, from another thread.
    // The join inside with_permission_checks makes that assignment visible here.
    Result<account::VoraProviderBootstrap> r = fail("not run");
    // For root the mode 000 would not stop the read, and the call would succeed; on the thread
    // without the two capabilities it is refused as for other users.
    with_permission_checks([&] { r = ensure_vora_provider_config_for_tier(Tier::Free); });
    // Read and write permission come back before the content is compared, since the test's own
    // read would otherwise fail for an ordinary user.
    fs::permissions(chat_json(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(r);
    // A file that cannot be read is not treated like a broken one: no backup and no new
    // configuration, since its content may be in order.
    EXPECT_EQ(read_text(chat_json()), "{}");
}

// --- private modes ------------------------------------------------------------------------------

// Each step that may be the first to create .quorvane creates it 0700, and every file it puts
// there is 0600 from the start: the modes do not depend on the umask.
TEST_F(GatewayConfig, PrivateModesFromCreationWhateverTheUmask)
{
    // One entry for each step tried as the first to touch an absent folder. An ASSERT in these
    // lambdas leaves the lambda alone; the loop then still checks the modes.
    struct Creator {
        const char* name;
        std::function<void()> run;
    } creators[] = {
        { "first-run configuration", [] { ASSERT_TRUE(migration::first_run_bootstrap()); } },
        { "provider block with no folder yet", [] { ASSERT_TRUE(ensure_vora_provider_config_for_tier(Tier::Free)); } },
        { "log line", [] { log_to_file("a line"); } },
        { "legacy configuration moved",
          [this] {
              // The legacy file lies in .quorvane itself, so the folder is the test's own here.
              write_text(state_dir() / "didideza.json", "{}");
              ASSERT_TRUE(std::holds_alternative<migration::Migrated>(migration::migrate_user_config()));
          } },
    };
    env::set("VORA_API_KEY", "tok");
    // With a umask of 0 no bits are taken away, so a file created with 0666 shows up as 0666.
    // Under the common 022 it would be 0644, and under 077 the mistake would not show at all. The
    // umask counts for the whole process and is put back below.
    auto old_umask = ::umask(0);
    for (const auto& c : creators) {
        SCOPED_TRACE(c.name);
        // Each step has to meet a missing folder; otherwise the mode checked would be the one
        // given by the step before.
        fs::remove_all(state_dir());
        c.run();
        if (std::string(c.name) != "legacy configuration moved") {
            EXPECT_EQ(mode_of(state_dir()), 0700u);
        }
        // Goes through whatever files the step left, so a new file added to a step later is
        // checked without a change here.
        for (const auto& entry : fs::directory_iterator(state_dir())) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
            }
        }
    }

    // A whole start on top: marker, backup of a broken file, log, every file private.
    fs::remove_all(state_dir());
    put_chat("{");
    // The broken file starts out readable by others. Both its backup and the new chat.json must be
    // 0600, so neither may take over the mode of the old file.
    fs::permissions(chat_json(), fs::perms(0644));
    start_with_key(m_clock);
    log_to_file("another line");
    ::umask(old_umask);
    // Shows that the broken file was in fact set aside; without a backup the loop below would
    // check one kind of file less.
    EXPECT_EQ(files_starting(state_dir(), "chat.json.bak-").size(), 1u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(state_dir()))
        if (entry.is_regular_file()) {
            ++files;
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
        }
    // A lower limit, because a loop over an empty folder would pass without checking anything.
    EXPECT_GE(files, 4u) << "chat.json, its backup, the seed marker and the log";
}

// --- one lock around every cycle ----------------------------------------------------------------

TEST_F(GatewayConfig, ConcurrentWritersKeepEachOthersChanges)
{
    env::set("VORA_API_KEY", "tok");
    // How the threads overlap differs from run to run, so a single round could miss a lost change.
    for (int round = 0; round < 20; ++round) {
        // The old form of auth gives the bootstrap something to change. Without it that thread
        // could finish without writing and would not compete with the others.
        put_chat(R"({"gateway":{"auth":"none"}})");
        // The marker of the round before would describe a model that is no longer in the file.
        fs::remove(marker());
        std::atomic<bool> writing { true };
        std::atomic<int> torn { 0 };
        // A reader beside the writers never sees a missing or half-written file.
        std::thread reader([&] {
            while (writing) {
                // A missing file is read as empty text, which does not parse, so it counts as torn
                // in the same way as half a document.
                auto text = fs::exists(chat_json()) ? read_text(chat_json()) : std::string();
                if (!parse_json(text))
                    ++torn;
            }
        });
        std::thread provider([] {
            // Three passes keep this writer busy longer, so it overlaps with the three that run
            // once. The results are dropped; the document is judged at the end.
            for (int i = 0; i < 3; ++i)
                (void)ensure_vora_provider_config_for_tier(Tier::Pro);
        });
        std::thread model([this] { (void)ensure_agents_default_model_for_tier(Tier::Free, m_clock); });
        std::thread memory([] { (void)ensure_memory_search_default(); });
        std::thread bootstrap([] { (void)migration::first_run_bootstrap(); });
        provider.join();
        model.join();
        memory.join();
        bootstrap.join();
        // Cleared after the writers have been joined, so the reader watches for as long as they
        // write. Joining the reader first would wait forever, because its loop ends with this
        // flag.
        writing = false;
        reader.join();
        EXPECT_EQ(torn, 0) << round;
        auto doc = chat();
        // Each writer left its own mark: the provider block, memorySearch, the model object, and
        // auth with "update" from the bootstrap. A writer that read the file before another one
        // wrote, and wrote after it, would wipe out one of these marks.
        ASSERT_TRUE(doc["models"]["providers"]["vora"].is_object()) << round;
        ASSERT_TRUE(doc["agents"]["defaults"]["memorySearch"].is_object()) << round;
        ASSERT_TRUE(doc["agents"]["defaults"]["model"].is_object()) << round;
        ASSERT_EQ(doc["gateway"]["auth"], (Json { { "mode", "none" } })) << round;
        ASSERT_TRUE(doc["update"].is_object()) << round;
    }
}

} // namespace
} // namespace qv::gwtest
