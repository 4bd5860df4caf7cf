/*
 * Runs real commands through bash_run and compares the text it returns, which starts with "OK " or
 * "ERR ". The fixture gives each of its tests a temporary home with a Documents directory, because
 * the path checks depend on the home directory. Commands go through one helper that builds the
 * JSON arguments, while the time-out parsing and the Python command-line handling are also called
 * directly as functions. The exact wording is part of what is tested, so a changed message has to
 * be changed here too.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/env.h"
#include "local/bash_run.h"
#include "support/temp_home.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using namespace tools::local;
using tools::testing::call;
using qv::Json;

namespace {

// extra is a copy, so setting the command here leaves the caller's object alone and replaces a
// "command" it may already hold.
std::string run(const std::string& command, Json extra = Json::object())
{
    extra["command"] = command;
    return call(bash_run, extra);
}

const std::string OUTSIDE_PREFIX = "ERR bash_run: command contains path ";

class BashRun : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    void SetUp() override { fs::create_directories(home / "Documents"); }
};

TEST_F(BashRun, PathWordsAreCheckedBeforeAnythingRuns)
{
    std::string h = home.path().string();
    struct Case {
        std::string command;
        bool refused;
    } cases[] = {
        { "true /etc/hosts.txt", false }, // unquoted words are not looked at
        { "true \"/etc/hosts.txt\"", true },
        { "true '/etc/hosts.txt'", true },
        { "true '/etc/hosts'", false }, // no dot, no trailing slash: not a path by the heuristic
        { "true ~/Documents/a.txt", false },
        { "true ~/.ssh/id_rsa", true },
        { "true a~/.ssh/x", false }, // inside a word
        { "X=~/.ssh/x true", true },
        { "true :~/.ssh/x", true },
        { "true \"" + h + "/Documents/ok.txt\" 'https://example.com/a.txt'", false },
        { "true '/tmp/unterminated.txt", true },
        { "true \"C:\\secret\\x\"", true },
    };
    // The added "echo ran" tells a refusal from a run: true prints nothing, so an accepted command
    // gives exactly "OK ran\n". In the unterminated case the addition falls inside the open quote,
    // and the command is refused all the same.
    for (const auto& c : cases) {
        std::string got = run(c.command + " && echo ran");
        if (c.refused)
            EXPECT_TRUE(got.starts_with(OUTSIDE_PREFIX)) << c.command << " -> " << got;
        else
            EXPECT_EQ(got, "OK ran\n") << c.command;
    }
    // The message shows the path with ~ already expanded to the home directory.
    EXPECT_EQ(run("cat ~/.ssh/id_rsa"),
              OUTSIDE_PREFIX + "\"" + h + "/.ssh/id_rsa\" which is outside allowed paths. Hint: use Documents, Desktop, "
                  "Downloads, or the QV workspace dir. Original error: path \"" + h
                  + "/.ssh/id_rsa\" is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)");
    // With an empty HOME the ~ word is no longer refused, although the same word was refused in
    // the table above. HOME is put back afterwards.
    qv::env::set("HOME", "");
    EXPECT_EQ(run("true ~/.ssh/x && echo ran"), "OK ran\n");
    qv::env::set("HOME", h);
}

TEST_F(BashRun, OutcomesBecomeTexts)
{
    EXPECT_EQ(run("true"), "OK ");
    EXPECT_EQ(run("exit 3"), "ERR bash_run: command exited with code 3\n");
    // The text is stdout "out\n", then "\n--- stderr ---\n", then stderr, which is where the blank
    // line comes from. With empty stdout, as in the next check, the separator follows "OK "
    // directly.
    EXPECT_EQ(run("echo out; echo err >&2; exit 4"), "ERR bash_run: command exited with code 4\nout\n\n--- stderr ---\nerr\n");
    EXPECT_EQ(run("echo only >&2"), "OK \n--- stderr ---\nonly\n");
    EXPECT_EQ(run("kill -TERM $$"), "OK "); // a signal of its own is a success
    // The elapsed time varies from run to run, so the text is checked in two pieces, before and
    // after that number.
    std::string t = run("echo early; sleep 20", { { "timeout_ms", 300 } });
    EXPECT_TRUE(t.starts_with("ERR bash_run: command exceeded its 300ms timeout and was terminated (ran ")) << t;
    EXPECT_NE(t.find("ms).\nThe process tree was killed. If this command legitimately needs more time, retry with a "
                     "larger timeout_ms (max 60000).\nOutput captured before termination:\nearly\n"),
              std::string::npos)
        << t;
    // Zero is a real limit that expires at once, not a request for the default.
    EXPECT_TRUE(run("sleep 5", { { "timeout_ms", 0 } }).starts_with("ERR bash_run: command exceeded its 0ms timeout"));
    // The length 8 is given because a plain literal would end at the NUL and leave only "echo a".
    EXPECT_EQ(run(std::string("echo a\0b", 8)), "ERR bash_run: command contains a NUL byte");
    // Calls the tool directly, since run would overwrite the number with a string. A command of
    // the wrong type is reported as missing.
    EXPECT_EQ(call(bash_run, { { "command", 1 } }), "ERR missing required field: command");
}

TEST_F(BashRun, OutputCap)
{
    // One byte more than the cap of 5242880, the smallest output that must be truncated.
    std::string r = run("head -c 5242881 /dev/zero | tr '\\0' a");
    // The 3 is the length of "OK ", which does not count towards the cap.
    EXPECT_EQ(r.size(), 3 + 5242880 + std::string("\n\n[output truncated at 5242880 bytes; command produced more]").size());
    EXPECT_TRUE(r.ends_with("aaa\n\n[output truncated at 5242880 bytes; command produced more]"));
}

TEST_F(BashRun, TimeoutBounds)
{
    // Whole numbers from 0 up are kept but limited to 60000, so 59999 stays and 120000 becomes
    // 60000. A negative number, a fraction, a string or null gives the default of 30000, as does a
    // missing field.
    struct Case {
        Json value;
        uint64_t ms;
    } cases[] = { { 120000, 60000 }, { 60000, 60000 }, { 59999, 59999 }, { 0, 0 }, { -5, 30000 },
                  { 1.5, 30000 }, { "100", 30000 }, { nullptr, 30000 } };
    for (const auto& c : cases)
        EXPECT_EQ(bash_timeout_ms({ { "command", "x" }, { "timeout_ms", c.value } }), c.ms) << c.value.dump();
    EXPECT_EQ(bash_timeout_ms({ { "command", "x" } }), 30000u);
}

TEST_F(BashRun, LoginTokensDoNotReachCommands)
{
    for (auto name : TOKEN_VARIABLES)
        qv::env::set(name, "secret-token");
    // A variable outside the list must still arrive, which shows that the environment is filtered
    // and not emptied.
    qv::env::set("QV_TOOLS_TEST_OTHER", "kept");
    EXPECT_EQ(run("echo \"[$VORA_API_KEY$VORA_JWT$QV_AGENT_RUNNER_JWT]$QV_TOOLS_TEST_OTHER\""), "OK []kept\n");
    // This command has the direct Python form, so the filter is checked for that way of starting a
    // process as well as for the shell.
    EXPECT_EQ(run("python3 -c 'import os; print(os.environ.get(\"VORA_API_KEY\"))'"), "OK None\n");
}

TEST_F(BashRun, WorkingDirectory)
{
    fs::path docs = home / "Documents";
    EXPECT_EQ(run("pwd", { { "cwd", docs.string() } }), "OK " + docs.string() + "\n");
    EXPECT_EQ(run("pwd", { { "cwd", "/etc" } }),
              "ERR path \"/etc\" is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)");
    EXPECT_EQ(run("pwd", { { "cwd", "Documents" } }),
              "ERR path must be absolute (got \"Documents\"). Use the full path like C:\\Users\\you\\Documents\\file.txt");
    // The path is allowed and absolute, so the missing directory only shows when the process is
    // started.
    EXPECT_EQ(run("pwd", { { "cwd", (docs / "none").string() } }),
              "ERR bash_run: failed to spawn shell: failed to spawn command: No such file or directory (os error 2)");
    // A cwd that is not a string is ignored, and the command runs in the test program's own
    // directory.
    EXPECT_EQ(run("pwd", { { "cwd", 5 } }), "OK " + fs::current_path().string() + "\n");
}

// The program name matches without regard to case and keeps its spelling, --command becomes -c,
// and backslashes before inner quotes stay. No value comes back for a script file, an open quote,
// a -c without code, a name with a directory or a version such as python3.12.
TEST(PythonForms, DirectArgv)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string command;
        std::optional<V> argv;
    } cases[] = {
        { "python3 -c 'print(1)'", V { "python3", "-c", "print(1)" } },
        { "Python.EXE -c 'print(1)'", V { "Python.EXE", "-c", "print(1)" } },
        { "py --command \"print(1)\"", V { "py", "-c", "print(1)" } },
        { "  python -u -c 'print(1)' x", V { "python", "-u", "-c", "print(1)", "x" } },
        { "python -c \"print(\\\"a\\\")\"", V { "python", "-c", "print(\\\"a\\\")" } },
        { "python script.py", std::nullopt },
        { "python -c 'print(1)", std::nullopt },
        { "python -c", std::nullopt },
        { "/usr/bin/python3 -c 'print(1)'", std::nullopt },
        { "python3.12 -c 'print(1)'", std::nullopt },
        { "echo python -c x", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(python_direct_argv(c.command), c.argv) << c.command;
}

// Backslashes in a drive path become slashes only when -c directly follows the Python name; other
// commands come back unchanged, as does code without such a path.
TEST(PythonForms, DrivePathRewrite)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        { "python -c \"open('C:\\data\\x.txt')\"", "python -c \"open('C:/data/x.txt')\"" },
        { "python3 -c 'open(\"d:\\a b\")'", "python3 -c 'open(\"d:/a b\")'" },
        { "python -c 'print(1)'", "python -c 'print(1)'" },
        { "python -c 'caf\u00e9'", "python -c 'caf\u00e9'" },
        { "python -u -c 'C:\\x'", "python -u -c 'C:\\x'" }, // -c is not the next word
        { "sh -c 'C:\\x'", "sh -c 'C:\\x'" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewrite_python_drive_paths(c.in), c.out) << c.in;
}

TEST_F(BashRun, DirectFormRuns)
{
    EXPECT_EQ(run("python3 -c 'print(1)'"), "OK 1\n");
    // The word "python" in the message tells the direct form from the shell, which reports
    // "command exited with code".
    EXPECT_EQ(run("python3 -c 'import sys; sys.exit(2)'"), "ERR bash_run: python command exited with code 2\n");
    EXPECT_EQ(run("qv-no-such-py.exe -c 'print(1)'").substr(0, 4), "ERR ");
    // py.bat counts as a Python name and is started without a shell, so its absence is a spawn
    // error and not a shell's exit code.
    EXPECT_EQ(run("py.bat -c 'print(1)'"),
              "ERR bash_run: failed to spawn python: failed to spawn command: No such file or directory (os error 2)");
}

} // namespace
