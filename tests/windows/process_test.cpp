// The Windows process layer under wine: command lines as the child reads them back, the exit
// code as a signed 32-bit number, piped streams with their caps, stdin, the environment block,
// and a time-out that ends the whole tree the child started.
#include <algorithm>
#include <future>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "core/process.h"

namespace {

using namespace std::chrono_literals;
using qv::proc::SpawnOptions;

std::string test_child()
{
    return (qv::proc::current_exe()->parent_path() / "qv-test-child.exe").string();
}

int count_processes(std::wstring name)
{
    int n = 0;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e {};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        if (::_wcsicmp(e.szExeFile, name.c_str()) == 0)
            ++n;
    ::CloseHandle(snap);
    return n;
}

qv::proc::Output run(std::string program, std::vector<std::string> args, std::optional<std::chrono::milliseconds> timeout = {},
                     std::optional<std::string> input = {})
{
    SpawnOptions o;
    o.program = std::move(program);
    o.args = std::move(args);
    auto out = qv::proc::run_capture(std::move(o), timeout, std::move(input));
    EXPECT_TRUE(out) << (out ? "" : out.error().message);
    return out ? *out : qv::proc::Output {};
}

TEST(WindowsProcess, ExitCodesAreSigned32Bit)
{
    struct Case {
        std::string raw;
        int expected;
    } cases[] = { { "0", 0 }, { "3", 3 }, { "2147483647", 2147483647 }, { "2147483648", -2147483647 - 1 },
                  { "3221225477", -1073741819 }, { "4294967295", -1 } };
    for (const auto& c : cases) {
        auto out = run(test_child(), { "exit", c.raw });
        ASSERT_TRUE(out.status.code) << c.raw;
        EXPECT_EQ(*out.status.code, c.expected) << c.raw;
    }
    auto shell = run("cmd", { "/C", "exit 3" });
    EXPECT_EQ(shell.status.code, 3);
}

TEST(WindowsProcess, ArgumentsReachTheChildAsGiven)
{
    std::vector<std::string> args { "", "a b", "C:\\Program Files\\", "say \"hi\"", "back\\\\\"slash", "tab\there", "\xc3\xa9" };
    std::vector<std::string> with_mode { "args" };
    with_mode.insert(with_mode.end(), args.begin(), args.end());
    std::string expected;
    for (const auto& a : args)
        expected += a + "\n";
    EXPECT_EQ(run(test_child(), with_mode).stdout_text, expected);
    // cmd reads the raw text after /C by its own rules: the inner quotes keep their backslash.
    EXPECT_EQ(run("cmd", { "/C", "echo a \"b c\"" }).stdout_text, "a \\\"b c\\\"\r\n");
    EXPECT_EQ(run("cmd", { "/C", "echo x& echo y 1>&2" }).stderr_text, "y \r\n");
}

TEST(WindowsProcess, StdinIsFedAndOutputIsCapped)
{
    std::string big(100000, 'x');
    auto out = run(test_child(), { "cat" }, {}, big);
    EXPECT_EQ(out.stdout_text, big);

    SpawnOptions o;
    o.program = test_child();
    o.args = { "cat" };
    o.stdout_cap = 10;
    auto capped = qv::proc::run_capture(std::move(o), std::nullopt, big);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->stdout_text, "xxxxxxxxxx");
    EXPECT_TRUE(capped->stdout_truncated);
}

TEST(WindowsProcess, TheEnvironmentBlockIsTheChildsOwn)
{
    SpawnOptions o;
    o.program = test_child();
    o.args = { "env", "USERPROFILE", "QV_ONE", "LOCALAPPDATA" };
    o.env = std::vector<std::string> { "USERPROFILE=C:\\Users\\me", "QV_ONE=\xc3\xa9t\xc3\xa9" };
    auto out = qv::proc::run_capture(std::move(o));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "C:\\Users\\me\n\xc3\xa9t\xc3\xa9\n<unset>\n");
}

TEST(WindowsProcess, MissingProgramFailsToStart)
{
    SpawnOptions o;
    o.program = "qv-no-such-program";
    auto out = qv::proc::run_capture(std::move(o));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, "spawn");
    EXPECT_NE(out.error().message.find("(os error 2)"), std::string::npos) << out.error().message;
}

TEST(WindowsProcess, LinesAndEndFromTheReaderThread)
{
    std::mutex m;
    std::vector<std::string> lines;
    std::promise<qv::proc::ExitStatus> ended;
    SpawnOptions o;
    o.program = "cmd";
    o.args = { "/C", "echo one& echo two& exit 5" };
    o.on_line = [&](qv::proc::Stream, std::string line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    };
    o.on_exit = [&](qv::proc::ExitStatus s) { ended.set_value(s); };
    auto child = qv::proc::spawn(std::move(o));
    ASSERT_TRUE(child);
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f.get().code, 5);
    std::lock_guard lock(m);
    // Lines end at the line feed; cmd's carriage return stays with the line.
    EXPECT_EQ(lines, (std::vector<std::string> { "one\r", "two\r" }));
}

TEST(WindowsProcess, TimeOutEndsWhatTheChildStarted)
{
    int before = count_processes(L"ping.exe");
    auto start = std::chrono::steady_clock::now();
    // Wine's ping has no -t; -n 1000 runs as long.
    auto out = run("cmd", { "/C", "ping -n 1000 127.0.0.1" }, 1500ms);
    EXPECT_TRUE(out.timed_out) << out.stdout_text << out.stderr_text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The job's end is seen a moment after it was asked for.
    for (int i = 0; i < 50 && count_processes(L"ping.exe") > before; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count_processes(L"ping.exe"), before);
}

} // namespace
