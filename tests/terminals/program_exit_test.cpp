// The program's exit with terminal sessions open: nothing that they started is left running.

#include <condition_variable>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "group_check.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(TerminalProgramExit, NoProcessOfAnySessionOutlivesTheProgram)
{
    testing::TempDir home;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Json> answers;
    proc::SpawnOptions options;
    options.program = testing::program("qv-dispatch").string();
    options.env = env::child_environment({ { "HOME", home.path().string() } }, { "XDG_DATA_HOME", "VORA_API_KEY" });
    options.stdin_mode = proc::Stdio::Pipe;
    options.on_line = [&](proc::Stream s, std::string line) {
        if (s != proc::Stream::Stdout)
            return;
        auto parsed = parse_json(line);
        std::lock_guard g(m);
        if (parsed)
            answers.push_back(*parsed);
        cv.notify_all();
    };
    auto driver = proc::spawn(std::move(options));
    ASSERT_TRUE(driver) << driver.error().message;
    auto call = [&](const std::string& cmd, Json args) -> Json {
        std::unique_lock g(m);
        size_t before = answers.size();
        g.unlock();
        EXPECT_TRUE((*driver)->write_stdin(dump_compact(Json { { "cmd", cmd }, { "args", args } }) + "\n"));
        g.lock();
        EXPECT_TRUE(cv.wait_for(g, 20s, [&] { return answers.size() > before; }));
        return answers.size() > before ? answers[before] : Json();
    };

    std::vector<long> pids;
    for (int i = 0; i < 2; ++i) {
        Json started = call("qv_terminal_start", { { "shell", "bash" } });
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        std::string id = started["ok"];
        ASSERT_TRUE(call("qv_terminal_write", { { "id", id }, { "input", "trap '' TERM HUP; sleep 300 & echo BG $! $$" } })
                        .contains("ok"));
        std::regex bg(R"(BG (\d+) (\d+))");
        bool seen = testing::eventually([&] {
            Json polled = call("qv_terminal_poll", { { "id", id }, { "sinceSeq", 0 } });
            for (const auto& c : polled["ok"]["chunks"]) {
                std::smatch match;
                std::string data = c["data"];
                if (std::regex_search(data, match, bg)) {
                    pids.push_back(std::stol(match[1]));
                    pids.push_back(std::stol(match[2]));
                    return true;
                }
            }
            return false;
        }, 10s);
        ASSERT_TRUE(seen);
    }
    (*driver)->close_stdin();
    auto ended = (*driver)->wait_for(20s);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->code, 0);
    for (long pid : pids)
        EXPECT_TRUE(testing::eventually([&] { return !testing::pid_alive(static_cast<pid_t>(pid)); })) << pid;
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// The commands as the pages call them: names, argument keys and the answers' texts.
TEST(TerminalCommands, AnswerThroughTheDispatcher)
{
    testing::TempDir home;
    struct Case {
        std::string request, answer;
    };
    const std::vector<Case> cases = {
        { R"j({"cmd":"qv_terminal_start","args":{"shell":"fish"}})j", R"j({"err":"unknown shell on *nix: 'fish' (supported: bash, sh, zsh, qv-terminal)"})j" },
        { R"j({"cmd":"qv_terminal_poll","args":{"id":"nope","sinceSeq":0}})j", R"j({"err":"terminal session 'nope' not found"})j" },
        { R"j({"cmd":"qv_terminal_write","args":{"id":"nope","input":"ls"}})j", R"j({"err":"terminal session 'nope' not found"})j" },
        { R"j({"cmd":"qv_terminal_kill","args":{"id":"nope"}})j", R"j({"ok":null})j" },
        { R"j({"cmd":"qv_terminal_list"})j", R"j({"ok":[]})j" },
        { R"j({"cmd":"prose_poll","args":{"sessionId":"x","lastSeq":0}})j", R"j({"err":"That workflow has finished. Open it from the Workflow Center."})j" },
        { R"j({"cmd":"prose_kill","args":{"sessionId":"x"}})j", R"j({"ok":null})j" },
        { R"j({"cmd":"prose_run","args":{"fileOrSlug":"../../etc/passwd"}})j", R"j({"err":"Couldn't find that workflow. Try one of the built-in options."})j" },
        { R"j({"cmd":"prose_compile","args":{"fileOrSlug":"/no/such.prose"}})j", R"j({"err":"Couldn't find that file: /no/such.prose"})j" },
    };
    std::string input;
    for (const auto& c : cases)
        input += c.request + "\n";
    input += R"j({"cmd":"qv_terminal_poll","args":{"id":"nope","sinceSeq":-1}})j" "\n";
    input += R"j({"cmd":"prose_examples"})j" "\n";
    proc::SpawnOptions options;
    options.program = testing::program("qv-dispatch").string();
    options.env = env::child_environment({ { "HOME", home.path().string() }, { "QV_RESOURCES_DIR", home.path().string() } },
                                         { "XDG_DATA_HOME", "VORA_API_KEY" });
    options.stdin_mode = proc::Stdio::Pipe;
    auto out = proc::run_capture(std::move(options), std::chrono::seconds(60), input);
    ASSERT_TRUE(out);
    std::vector<std::string> lines;
    for (size_t start = 0; start < out->stdout_text.size();) {
        size_t end = out->stdout_text.find('\n', start);
        lines.push_back(out->stdout_text.substr(start, end - start));
        start = end == std::string::npos ? out->stdout_text.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), cases.size() + 2) << out->stdout_text;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i], cases[i].answer) << cases[i].request;
    EXPECT_TRUE(lines[cases.size()].starts_with(R"j({"err":"invalid args `sinceSeq` for command `qv_terminal_poll`)j")) << lines[cases.size()];
    auto examples = parse_json(lines.back());
    ASSERT_TRUE(examples);
    EXPECT_EQ((*examples)["ok"].size(), 12u);
}

} // namespace
} // namespace qv
