// The program's own start-up and plan commands, through qv-dispatch in a temporary HOME,
// against the expected files and the fake cloud.

#include <map>

#include "core/crypto.h"
#include "core/env.h"
#include "core/process.h"
#include "support.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/paths.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/skip.h"

namespace qv::gwtest {
namespace {

// The code stays -1 when the program could not be run or ended without an exit code, so a
// comparison with 0 fails in both cases.
struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs qv-dispatch once to its end and returns its exit code and both output streams. HOME and the
// resources folder both lie under `home`, so a run works on the test's own files.
Run run_dispatch(std::vector<std::string> args, std::optional<std::string> input, const fs::path& home, const std::string& base,
                 const std::map<std::string, std::string>& extra_env = {})
{
    proc::SpawnOptions options;
    options.program = qv::testing::program("qv-dispatch").string();
    options.args = std::move(args);
    std::map<std::string, std::string> overrides { { "HOME", home.string() }, { "VORA_BASE", base },
                                                   { "QV_RESOURCES_DIR", (home / "res").string() } };
    // Settings of the machine running the tests would change key source, endpoint or plan, so the
    // child does not inherit them.
    std::vector<std::string> removed { "XDG_DATA_HOME", "VORA_API_KEY", "VORA_API_URL", "VORA_URL", "BRENMOOR_VORA_URL",
                                       "QV_PAIRING_BIND", "QV_USER_TIER" };
    for (const auto& [name, value] : extra_env) {
        // A name given by the test has to leave the removal list as well, so that it is not both
        // set and removed. This is how the key reaches the child in the broken-file test.
        overrides[name] = value;
        std::erase(removed, name);
    }
    options.env = env::child_environment(overrides, removed);
    // Without input the child reads end of file at once instead of waiting on the test's own
    // terminal.
    options.stdin_mode = input ? proc::Stdio::Pipe : proc::Stdio::Null;
    auto output = proc::run_capture(std::move(options), std::chrono::seconds(60), input);
    // ASSERT_TRUE cannot stand here, since it needs a function returning void. The empty Run
    // returned next has code -1, so the caller's check on the exit code fails too.
    EXPECT_TRUE(output) << (output ? "" : output.error().message);
    if (!output)
        return {};
    return Run { output->status.code.value_or(-1), output->stdout_text, output->stderr_text };
}

bool has_line(const std::string& text, const std::string& line)
{
    // Compares whole lines, so a message with something before or after it on the same line does
    // not count.
    auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GatewayConfigE2e : public GatewayHome {
protected:
    void TearDown() override
    {
        GatewayHome::TearDown();
        // The port is fixed and shared by the tests, so a gateway left over from one of them would
        // answer the next. The wait comes after the base class has cleaned up.
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed()) << "a gateway still answers on the gateway port";
    }
};

TEST_F(GatewayConfigE2e, FirstStartWithoutKeyOrNetwork)
{
    // The resources folder exists but holds no plugin, which leads to the "source missing" line.
    // The base address on loopback port 9 stands for a cloud that does not answer.
    fs::create_directories(m_home / "res");
    auto run = run_dispatch({ "--setup", "first_run_report" }, std::nullopt, m_home.path(), "http://127.0.0.1:9");
    EXPECT_EQ(run.code, 0) << run.err;
    auto chat = chat_json().string();
    // The elements of a braced list in a range-for must have one type, hence std::string around
    // the lines that are plain literals; the others are strings already through the + with `chat`.
    for (const auto& line : {
             std::string("[quorvane] vora plugin: source missing in bundle (skipping)"),
             "[quorvane] user config: no migration needed (" + chat + ")",
             "[quorvane] wrote minimal config to " + chat + " (first-run bootstrap)",
             std::string("[quorvane] VORA provider login required (no key in env, system didideza, or SecretRef) \u2014 chat "
                         "panel will block on login modal"),
             std::string("[quorvane] VORA provider bootstrap: configured=false, endpoint=https://api.vora.brenmoor.com, "
                         "key_source=LoginRequired"),
             "[quorvane] " + chat + ": ok",
         })
        EXPECT_TRUE(has_line(run.err, line)) << line << "\n--- stderr:\n" << run.err;
    // The start then seeds the free plan's default model (no plan without a login).
    expect_file_is_fixture(chat_json(), "first_start.json");
    // Standard output carries just the JSON answer, while the log lines go to standard error, so
    // run.out can be parsed whole.
    auto answer = parse_json(run.out);
    ASSERT_TRUE(answer) << run.out;
    EXPECT_EQ((*answer)["ok"]["needs_vora_login"], true);
    expect_all_canonical(state_dir());
}

// An older install: the configuration still in the legacy file, the plugin shipped in the
// resources. The first start moves and fixes the file and installs the plugin; the second
// finds nothing to do and leaves every file as it was.
TEST_F(GatewayConfigE2e, LegacyConfigurationAndShippedPluginAcrossTwoStarts)
{
    auto legacy = state_dir() / "didideza.json";
    // The file has the text form of gateway.auth, a port and a member the program does not know.
    // The first shows the fix, the other two show that the rest survives the rewrite.
    const std::string user_file = "{\"gateway\": {\"auth\": \"none\", \"port\": 28789},\n \"zeta\": [1, 2]}\n";
    write_text(legacy, user_file);
    auto plugin = m_home / "res" / "vora-plugin";
    write_text(plugin / "didideza.plugin.json", R"({"id":"vora","name":"VORA"})");
    write_text(plugin / "index.js", "export default 1;\n");

    auto first = run_dispatch({ "--setup", "first_run_report" }, std::nullopt, m_home.path(), "http://127.0.0.1:9");
    EXPECT_EQ(first.code, 0) << first.err;
    auto chat = chat_json().string();
    for (const auto& line : {
             std::string("[quorvane] vora plugin: installed fresh"),
             "[quorvane] migrated user config " + legacy.string() + " \u2192 " + chat + " (rc56.0 Bucket 2)",
             "[quorvane] migrated legacy " + chat + " (gateway.auth: \"none\" \u2192 nested object)",
             "[quorvane] disabled didideza auto-update in " + chat + " (rc55.23 first-run migration)",
         })
        EXPECT_TRUE(has_line(first.err, line)) << line << "\n--- stderr:\n" << first.err;
    // Bootstrap writes its minimal configuration when there is no chat.json. The line would mean
    // that it ran before the legacy file was moved, with the user's settings left out.
    EXPECT_FALSE(has_line(first.err, "[quorvane] wrote minimal config to " + chat + " (first-run bootstrap)"));
    EXPECT_FALSE(fs::exists(legacy));
    // The local string `chat` hides the fixture's method of the same name, so the call needs
    // this->.
    auto doc = this->chat();
    // The text "none" becomes {"mode": "none"} and the port beside it stays 28789.
    EXPECT_EQ(doc["gateway"], (Json { { "auth", { { "mode", "none" } } }, { "port", 28789 } }));
    EXPECT_EQ(doc["zeta"], Json::array({ 1, 2 }));
    EXPECT_EQ(doc["update"], (Json { { "auto", { { "enabled", false } } }, { "checkOnStart", false } }));
    auto installed = state_dir() / "extensions" / "vora";
    // The installed record has one line for a file: its name, a space and the SHA-256 of its
    // content, with didideza.plugin.json before index.js. The second start reports "no change" for
    // the same content.
    EXPECT_EQ(read_text(installed / ".quorvane-installed-sha256"),
              "didideza.plugin.json " + crypto::sha256_hex(R"({"id":"vora","name":"VORA"})") + "\nindex.js "
                  + crypto::sha256_hex("export default 1;\n") + "\n");
    expect_file_is_fixture(installed / "didideza.plugin.json", "plugin_manifest.json");

    // Both files are compared as bytes after the second start, so a rewrite with other spacing or
    // member order would show up too.
    auto after_first = read_text(chat_json());
    auto marker_first = read_text(marker());
    auto second = run_dispatch({ "--setup", "first_run_report" }, std::nullopt, m_home.path(), "http://127.0.0.1:9");
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(has_line(second.err, "[quorvane] vora plugin: present (no change)")) << second.err;
    EXPECT_TRUE(has_line(second.err, "[quorvane] user config: no migration needed (" + chat + ")")) << second.err;
    // These are line starts without the path, searched in the whole output, so a fix applied a
    // second time to some other file is caught as well.
    for (auto fix : { "[quorvane] migrated legacy ", "[quorvane] disabled didideza auto-update", "[quorvane] wrote minimal config" })
        EXPECT_EQ(second.err.find(fix), std::string::npos) << fix;
    EXPECT_EQ(read_text(chat_json()), after_first);
    EXPECT_EQ(read_text(marker()), marker_first);
}

// A start with a key in the environment on a chat.json that does not parse: the old bytes
// are kept beside it and the start writes a usable configuration. (The start then runs the
// stand-in gateway; whether it gets the fixed port is not this test's concern.)
TEST_F(GatewayConfigE2e, BrokenChatJsonWithKeyAtStart)
{
    if (!qv::testing::node_program())
        QV_SKIP() << "node is needed for the stand-in gateway";
    qv::testing::make_gateway_resources(m_home / "res");
    // Cut off inside the provider block, so nothing of it can be parsed and the backup is the one
    // place where the old bytes remain.
    const std::string broken = "{\"models\": {\"providers\": {\"vora\": ";
    put_chat(broken);
    auto run = run_dispatch({ "--setup", "first_run_report" }, std::nullopt, m_home.path(), "http://127.0.0.1:9",
                            { { "VORA_API_KEY", "tok-e2e-secret" } });
    EXPECT_EQ(run.code, 0) << run.err;
    auto backups = files_starting(state_dir(), "chat.json.bak-");
    // ASSERT, because backups[0] is read next. One start has several writers of chat.json, yet
    // just one copy may appear.
    ASSERT_EQ(backups.size(), 1u) << run.err;
    EXPECT_EQ(read_text(backups[0]), broken);
    for (const auto& line : {
             "[quorvane] kept the previous chat.json as " + backups[0].string() + " before rewriting it",
             std::string("[quorvane] VORA provider config: wrote models.providers.vora (apiKey from Env, "
                         "endpoint=https://api.vora.brenmoor.com)"),
             std::string("[quorvane] VORA plugin: wrote plugins.entries.vora.enabled = true (Lesson 535)"),
         })
        EXPECT_TRUE(has_line(run.err, line)) << line << "\n--- stderr:\n" << run.err;
    EXPECT_EQ(run.err.find("tok-e2e-secret"), std::string::npos) << "the key never reaches a console line";
    auto doc = chat();
    EXPECT_EQ(doc["models"]["providers"]["vora"]["apiKey"], "tok-e2e-secret");
    EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
    auto answer = parse_json(run.out);
    ASSERT_TRUE(answer) << run.out;
    EXPECT_EQ((*answer)["ok"]["needs_vora_login"], false);
    EXPECT_EQ((*answer)["ok"]["vora_provider_configured"], true);
}

TEST_F(GatewayConfigE2e, PlanCommandsRewriteTheFileAsExpected)
{
    qv::testing::FakeCloud cloud;
    // The run starts from the file that the environment-key test produces. VORA_API_KEY is not
    // passed to the child, so the token in the request checked below has to come from chat.json.
    write_text(chat_json(), read_text(fixture("key_from_env.json")));

    auto applied = run_dispatch({ "qv_apply_tier_change", R"({"newTierStr":"Pro_Plus"})" }, std::nullopt, m_home.path(), cloud.base_url());
    EXPECT_EQ(applied.out, "{\"ok\":null}\n") << applied.err;
    expect_file_is_fixture(chat_json(), "plan_pro_plus.json");
    auto marker_doc = parse_json(read_text(marker()));
    ASSERT_TRUE(marker_doc);
    // The marker holds the plan in its normal form: "Pro_Plus" on the command line is stored as
    // "pro_plus". "seeded" says that the program chose the model, not the user.
    EXPECT_EQ((*marker_doc)["primary"], "vora/chat-nemotron-super");
    EXPECT_EQ((*marker_doc)["owned"], "seeded");
    EXPECT_EQ((*marker_doc)["tier"], "pro_plus");

    // A fresh plan from the cloud (pro) leaves a seeded pro configuration as it is.
    auto refreshed = run_dispatch({ "qv_refresh_tier", "{}" }, std::nullopt, m_home.path(), cloud.base_url());
    auto answer = parse_json(refreshed.out);
    ASSERT_TRUE(answer) << refreshed.out << refreshed.err;
    EXPECT_EQ((*answer)["ok"]["tier"], "pro") << refreshed.out;
    // Exactly one request for the plan, checked before requests(...)[0] is read.
    ASSERT_EQ(cloud.count("GET", "/v1/auth/me"), 1u);
    EXPECT_EQ(cloud.requests("GET", "/v1/auth/me")[0].header("authorization"), "Bearer tok-env");
    expect_file_is_fixture(chat_json(), "plan_pro_plus.json");

    // Without force (left out or null) the defaults just forced stay: nothing to replace.
    auto lines = run_dispatch({}, std::string(R"({"cmd":"qv_set_tier_defaults","args":{"force":true}})" "\n"
                                              R"({"cmd":"qv_set_tier_defaults","args":{}})" "\n"
                                              R"({"cmd":"qv_set_tier_defaults","args":{"force":null}})" "\n"
                                              R"({"cmd":"qv_set_tier_defaults","args":{"force":"yes"}})" "\n"
                                              R"({"cmd":"qv_list_tools"})" "\n"),
                              m_home.path(), cloud.base_url());
    // Without arguments the program reads one JSON command from each input line and answers in the
    // same order. The refused fourth command still gets its own line and does not keep the fifth
    // from being answered.
    auto answers = lines_of(lines.out);
    ASSERT_EQ(answers.size(), 5u) << lines.out << lines.err;
    EXPECT_EQ(answers[0], "{\"ok\":true}");
    EXPECT_EQ(answers[1], "{\"ok\":false}");
    EXPECT_EQ(answers[2], "{\"ok\":false}");
    // A value of the wrong type is refused with the argument and command named, unlike null, which
    // counts as left out.
    EXPECT_EQ(answers[3], R"({"err":"invalid args `force` for command `qv_set_tier_defaults`: invalid type: string \"yes\", expected a boolean"})");
    EXPECT_EQ(answers[4], R"({"ok":["ReadFile","WriteFile","EditFile","ListDir","BashRun","ApplyPatch","RememberFact","QvWebFetch"]})");
    // No plan is cached in a new process, so the forced defaults are the free plan's.
    EXPECT_EQ(chat()["agents"]["defaults"]["model"]["primary"], "vora/brenmoor-halcyon-ash");
    expect_all_canonical(state_dir());
}

} // namespace
} // namespace qv::gwtest
