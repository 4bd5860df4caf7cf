// Drives the qv-dispatch program on its command line and standard input.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "dispatch/command_table.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv {
namespace {

struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

Run run_driver(std::vector<std::string> args, std::optional<std::string> input, const std::filesystem::path& home)
{
    proc::SpawnOptions options;
    options.program = testing::program("qv-dispatch").string();
    options.args = std::move(args);
    options.env = env::child_environment({ { "HOME", home.string() } },
                                         { "XDG_DATA_HOME", "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL",
                                           "QV_PAIRING_BIND" });
    options.stdin_mode = input ? proc::Stdio::Pipe : proc::Stdio::Null;
    auto output = proc::run_capture(std::move(options), std::chrono::seconds(60), input);
    EXPECT_TRUE(output) << (output ? "" : output.error().message);
    if (!output)
        return {};
    return Run { output->status.code.value_or(-1), output->stdout_text, output->stderr_text };
}

std::vector<Json> json_lines(const std::string& text)
{
    std::vector<Json> lines;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end - start);
        auto parsed = parse_json(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed)
            lines.push_back(*parsed);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(QvDispatch, OneCallOnTheCommandLine)
{
    qv::testing::TempDir home;
    auto ok = run_driver({ "voice_diagnostics", "{}" }, std::nullopt, home.path());
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.out.rfind(R"({"ok":{"windows_build":"","windows_build_number":0,)", 0), 0u) << ok.out;
    // The exit handler runs for both exit events as the program ends.
    EXPECT_NE(ok.err.find("[quorvane] exit — killing launcher child\n[quorvane] exit — killing launcher child\n"),
              std::string::npos)
        << ok.err;

    auto bad = run_driver({ "qv_voice_native_capture", R"({"timeoutMs":"soon"})" }, std::nullopt, home.path());
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, R"({"err":"invalid args `timeoutMs` for command `qv_voice_native_capture`: invalid type: string \"soon\", expected u64"})"
                       "\n");
    EXPECT_EQ(run_driver({ "voice_diagnostics", "{not json" }, std::nullopt, home.path()).code, 2);
}

TEST(QvDispatch, OneAnswerLinePerRequestLine)
{
    qv::testing::TempDir home;
    auto run = run_driver({}, std::string(R"({"cmd":"voice_open_sound_settings","id":7})"
                                          "\n\n"
                                          R"({"cmd":"qv_no_such_command","args":{}})"
                                          "\n"
                                          "not json\n"
                                          R"({"args":{}})"
                                          "\n"
                                          R"({"cmd":"voice_diagnostics"})"
                                          "\n"),
                          home.path());
    EXPECT_EQ(run.code, 0);
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0], Json::parse(R"({"err":"Sound settings are only available on Windows","id":7})"));
    EXPECT_EQ(lines[1], Json::parse(R"({"err":"Command qv_no_such_command not allowed by ACL"})"));
    EXPECT_TRUE(lines[2]["err"].get<std::string>().starts_with("request is not JSON: "));
    EXPECT_TRUE(lines[3].contains("err"));
    EXPECT_EQ(lines[4]["ok"]["windows_build_number"], 0);
}

TEST(QvDispatch, EveryTableNameAnswersAndNoOtherDoes)
{
    qv::testing::TempDir home;
    // Waits out the gateway's whole start-up budget; its own tests cover it.
    const std::set<std::string> slow { "qv_refresh_gateway" };
    std::string input;
    std::vector<std::string> sent;
    for (const auto& name : dispatch::command_name_list()) {
        if (slow.contains(name))
            continue;
        sent.push_back(name);
        input += Json { { "cmd", name }, { "args", Json::object() } }.dump() + "\n";
    }
    for (auto name : { "QV_GET_TIER", "qv_get_tier ", "Vora_Login", "qv_no_such_command" })
        input += Json { { "cmd", name }, { "args", Json::object() } }.dump() + "\n";

    auto run = run_driver({}, input, home.path());
    EXPECT_EQ(run.code, 0);
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), sent.size() + 4) << run.err;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& answer = lines[i];
        ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << sent[i];
        if (answer.contains("err") && answer["err"].is_string()) {
            const auto text = answer["err"].get<std::string>();
            EXPECT_NE(text, fmt::format("Command {} not found", sent[i]));
            EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << sent[i] << ": " << text;
        }
    }
    // A name that is not exactly a table entry never reaches a command.
    for (size_t i = sent.size(); i < lines.size(); ++i)
        EXPECT_TRUE(lines[i]["err"].get<std::string>().ends_with(" not allowed by ACL")) << lines[i].dump();
}

TEST(QvDispatch, SetupRunsFirstWithTheBannerAndExits)
{
    qv::testing::TempDir home;
    auto run = run_driver({ "--setup", "voice_diagnostics" }, std::nullopt, home.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install="), std::string::npos)
        << run.err;
    auto banner = run.err.find("[quorvane] Quorvane v");
    auto login = run.err.find("[quorvane] LoginRequired — deferring launcher spawn until vora_login completes");
    auto exit_line = run.err.find("[quorvane] exit — killing launcher child");
    EXPECT_LT(banner, login);
    EXPECT_LT(login, exit_line);
    EXPECT_EQ(run.out.rfind("{\"ok\":{", 0), 0u);
}

} // namespace
} // namespace qv
