#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include "proc/deadline.h"

using namespace tools::proc;
using namespace std::chrono_literals;

namespace {

RunOutcome sh(const std::string& script, uint64_t timeout_ms = 10000, uint64_t cap = 1 << 20)
{
    return run_with_deadline(Command { "sh", { "-c", script } }, RunLimits { timeout_ms, cap, cap });
}

// Running (or stopped), as opposed to gone or a zombie waiting for its parent.
bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(Deadline, ExitCodesAndSignals)
{
    auto quick = sh("true");
    auto& e = std::get<Exited>(quick);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.stdout_text, "");
    EXPECT_EQ(e.stderr_text, "");

    EXPECT_EQ(std::get<Exited>(sh("echo out; echo err >&2; exit 3")).code, 3);
    EXPECT_EQ(std::get<Exited>(sh("echo out; echo err >&2")).stdout_text, "out\n");
    EXPECT_EQ(std::get<Exited>(sh("echo out; echo err >&2")).stderr_text, "err\n");
    EXPECT_EQ(std::get<Exited>(sh("kill -9 $$")).code, std::nullopt);

    auto missing = run_with_deadline(Command { "/nonexistent/prog" }, RunLimits { 1000, 10, 10 });
    EXPECT_EQ(std::get<Failed>(missing).message, "failed to spawn command: No such file or directory (os error 2)");
    EXPECT_TRUE(std::holds_alternative<TimedOut>(sh("sleep 5", 0)));
}

TEST(Deadline, CapsAndNotes)
{
    auto exact = std::get<Exited>(sh("printf 12345; printf abc >&2", 10000, 5));
    EXPECT_EQ(exact.stdout_text, "12345");
    EXPECT_EQ(exact.stderr_text, "abc");
    auto over = std::get<Exited>(sh("printf 123456; printf abcdef >&2", 10000, 5));
    EXPECT_EQ(over.stdout_text, "12345\n\n[output truncated at 5 bytes; command produced more]");
    EXPECT_EQ(over.stderr_text, "abcde\n\n[stderr truncated at 5 bytes]");
    // The cap counts raw bytes; bad UTF-8 and a character cut by the cap become U+FFFD.
    auto bad = std::get<Exited>(sh("printf 'a\\377b\\303\\251'", 10000, 4));
    EXPECT_EQ(bad.stdout_text, "a\ufffdb\ufffd\n\n[output truncated at 4 bytes; command produced more]");
    // A chatty child is drained, never stalls on a full pipe.
    auto big = std::get<Exited>(sh("head -c 3000000 /dev/zero | tr '\\0' x", 20000, 100));
    EXPECT_EQ(big.code, 0);
    EXPECT_TRUE(big.stdout_text.starts_with(std::string(100, 'x') + "\n\n[output truncated at 100 bytes"));
}

TEST(Deadline, TimeoutKillsTheGroupAndKeepsOutput)
{
    auto start = std::chrono::steady_clock::now();
    auto r = sh("echo started; echo $$; sleep 30 & echo $!; wait", 300);
    auto took = std::chrono::steady_clock::now() - start;
    auto& t = std::get<TimedOut>(r);
    EXPECT_GE(t.elapsed_ms, 300u);
    EXPECT_LT(took, 5s);
    ASSERT_TRUE(t.stdout_text.starts_with("started\n")) << t.stdout_text;
    pid_t shell = std::stoi(t.stdout_text.substr(8));
    pid_t grandchild = std::stoi(t.stdout_text.substr(t.stdout_text.find('\n', 8) + 1));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(shell))); // reaped, no zombie
    usleep(100000);
    EXPECT_FALSE(alive(grandchild));
}

// A process that outlives the child and keeps the pipes open must not cost the output.
TEST(Deadline, BackgroundHolderDoesNotLoseOutput)
{
    auto start = std::chrono::steady_clock::now();
    auto r = std::get<Exited>(sh("echo before; echo warn >&2; setsid sleep 3 & echo $! ; exit 0"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.stdout_text.starts_with("before\n")) << r.stdout_text;
    EXPECT_EQ(r.stderr_text, "warn\n");
    EXPECT_GE(took, 450ms); // the grace wait
    EXPECT_LT(took, 2500ms);
    ::kill(std::stoi(r.stdout_text.substr(7)), SIGKILL);

    // The same on a time-out, with a holder that left the group.
    auto t = std::get<TimedOut>(sh("echo line; setsid sleep 3 & echo $!; sleep 30", 300));
    EXPECT_TRUE(t.stdout_text.starts_with("line\n")) << t.stdout_text;
    ::kill(std::stoi(t.stdout_text.substr(5)), SIGKILL);
}

// What left the group or the session, or lost its parent, is ended with the rest.
TEST(Deadline, TimeoutEndsEveryDescendant)
{
    const char* scripts[] = {
        "setsid sleep 30 & echo $!; sleep 30",
        "(setsid sleep 30 & echo $!); sleep 30", // orphaned at once: its parent has exited
        "setsid sh -c 'sleep 30 & echo $!; wait' & sleep 30", // below a new session's leader
    };
    for (const char* script : scripts) {
        auto t = std::get<TimedOut>(sh(script, 300));
        ASSERT_FALSE(t.stdout_text.empty()) << script;
        pid_t daemon = std::stoi(t.stdout_text);
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(daemon))) << script; // killed and reaped
    }
}

TEST(Deadline, PreExecStepRunsInTheChildOnly)
{
    Command cmd { "sh", { "-c", "grep NoNewPrivs /proc/self/status" } };
    cmd.before_exec = [] { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno; };
    EXPECT_EQ(std::get<Exited>(run_with_deadline(cmd, RunLimits { 10000, 1000, 1000 })).stdout_text, "NoNewPrivs:\t1\n");
    EXPECT_EQ(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), 0);
    cmd.before_exec = [] { return EPERM; };
    EXPECT_EQ(std::get<Failed>(run_with_deadline(cmd, RunLimits { 10000, 1000, 1000 })).message,
              "failed to spawn command: Operation not permitted (os error 1)");
}

TEST(Deadline, ChildGetsDefaultSignalsAndNoExtraDescriptors)
{
    std::signal(SIGPIPE, SIG_IGN);
    auto r = std::get<Exited>(sh("grep SigIgn /proc/self/status; ls /proc/self/fd | sort -n | tr '\\n' ' '"));
    auto at = r.stdout_text.find("SigIgn:\t");
    ASSERT_NE(at, std::string::npos) << r.stdout_text;
    unsigned long long ignored = std::stoull(r.stdout_text.substr(at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << r.stdout_text;
    // 0, 1, 2 and the one ls opened for the listing.
    EXPECT_TRUE(r.stdout_text.ends_with("0 1 2 3 ")) << r.stdout_text;
    std::signal(SIGPIPE, SIG_DFL);
}

} // namespace
