#include "core/process.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "support/temp_home.h"

using namespace qv::proc;
using namespace std::chrono_literals;

namespace {

struct Lines {
    std::mutex mutex;
    std::vector<std::pair<Stream, std::string>> all;
    std::vector<std::string> of(Stream s)
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> r;
        for (auto& [st, l] : all)
            if (st == s)
                r.push_back(l);
        return r;
    }
};

SpawnOptions sh(std::string script, Lines* lines = nullptr)
{
    SpawnOptions o;
    o.program = "sh";
    o.args = { "-c", std::move(script) };
    if (lines)
        o.on_line = [lines](Stream s, std::string l) {
            std::lock_guard lock(lines->mutex);
            lines->all.emplace_back(s, std::move(l));
        };
    return o;
}

bool alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!alive(pid))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return !alive(pid);
}

// The two ways a child is started: posix_spawn, and fork/exec when a parent-death signal is
// asked for. Both must behave the same.
class SpawnPaths : public ::testing::TestWithParam<int> {
protected:
    SpawnOptions opts(std::string script, Lines* lines = nullptr)
    {
        auto o = sh(std::move(script), lines);
        o.parent_death_signal = GetParam();
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Process, SpawnPaths, ::testing::Values(0, SIGTERM),
                         [](const auto& info) { return info.param ? std::string("ForkExec") : std::string("PosixSpawn"); });

TEST_P(SpawnPaths, DeliversLinesPerStreamLossilyAndReportsExit)
{
    Lines lines;
    std::optional<ExitStatus> seen;
    std::atomic<int> exits { 0 };
    auto o = opts(R"(printf 'one\ntwo\n'; printf 'bad \377 byte\n' >&2; printf 'tail'; exit 3)", &lines);
    o.on_exit = [&](ExitStatus s) {
        seen = s;
        ++exits;
    };
    auto child = spawn(std::move(o));
    ASSERT_TRUE(child) << child.error().message;
    auto st = (*child)->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 3);
    EXPECT_FALSE(st->success());
    for (int i = 0; i < 200 && exits == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(exits, 1);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->code, 3);
    EXPECT_EQ(lines.of(Stream::Stdout), (std::vector<std::string> { "one", "two", "tail" }));
    EXPECT_EQ(lines.of(Stream::Stderr), (std::vector<std::string> { "bad \xEF\xBF\xBD byte" }));
}

std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

long threads_named(const std::string& name)
{
    auto names = thread_names();
    return std::count(names.begin(), names.end(), name);
}

// Children without pipes (detached workers) have their ends reported by one shared thread,
// which ends after the last of them; a handle's own wait still works beside it.
TEST_P(SpawnPaths, ChildrenWithoutPipesShareOneExitWatcherThatEndsAfterThem)
{
    constexpr int N = 12;
    std::mutex mutex;
    std::vector<int> codes;
    std::atomic<int> exits { 0 };
    std::vector<std::unique_ptr<Child>> kept;
    for (int i = 0; i < N; ++i) {
        auto o = opts(fmt::format("sleep 0.{}; exit {}", 2 + i % 3, i));
        o.stdout_mode = Stdio::Null;
        o.stderr_mode = Stdio::Null;
        o.stdin_mode = Stdio::Null;
        o.new_session = true;
        o.on_exit = [&](ExitStatus s) {
            std::lock_guard lock(mutex);
            codes.push_back(s.code.value_or(-1));
            ++exits;
        };
        auto child = spawn(std::move(o));
        ASSERT_TRUE(child) << child.error().message;
        if (i % 2)
            kept.push_back(std::move(*child)); // the others are let go at once
    }
    EXPECT_EQ(threads_named("qv-proc-reaper"), 1);
    EXPECT_EQ(threads_named("qv-proc-reader"), 0);
    auto st = kept.front()->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 1);
    for (int i = 0; i < 300 && exits < N; ++i)
        std::this_thread::sleep_for(10ms);
    {
        std::lock_guard lock(mutex);
        std::sort(codes.begin(), codes.end());
        std::vector<int> want(N);
        for (int i = 0; i < N; ++i)
            want[i] = i;
        EXPECT_EQ(codes, want); // each end once
    }
    for (auto& c : kept) {
        auto again = c->try_wait();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->has_value());
    }
    for (int i = 0; i < 200 && threads_named("qv-proc-reaper") > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads_named("qv-proc-reaper"), 0);

    // A child started after the watcher ended gets a new one.
    std::atomic<bool> seen { false };
    auto o = opts("exit 0");
    o.stdout_mode = Stdio::Null;
    o.stderr_mode = Stdio::Null;
    o.on_exit = [&](ExitStatus) { seen = true; };
    ASSERT_TRUE(spawn(std::move(o)));
    for (int i = 0; i < 300 && !seen; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(seen);
}

TEST_P(SpawnPaths, ChildStartsCleanGroupEnvCwdNoLeakedFdsSigpipeDefault)
{
    // A new session (alone, or with a pre-exec step that forces fork/exec) changes only the
    // session: the rest of the set-up is the same.
    enum class Start { Group, Session, SessionWithStep };
    for (auto start : { Start::Group, Start::Session, Start::SessionWithStep }) {
        SCOPED_TRACE(static_cast<int>(start));
        qv::testing::TempDir dir("qv-proc");
        qv::env::set("QV_PROC_TEST_VALUE", "from overlay");
        // A descriptor without close-on-exec, as a careless library might leave one.
        int leaky = ::dup2(::open("/dev/null", O_RDONLY), 200);
        ASSERT_EQ(leaky, 200);
        struct sigaction ign {}, old {};
        ign.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ign, &old);
        sigset_t blocked, old_mask;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

        // The shell reads its own signal masks first and without a child: while it waits for
        // one it blocks every signal for a moment, which a reader of its status could catch.
        auto o = opts(R"sh(while read -r l; do case $l in SigIgn*|SigBlk*) echo "$l";; esac; done </proc/$$/status; )sh"
                      R"sh(echo "env=$QV_PROC_TEST_VALUE"; echo "cwd=$(pwd)"; echo "pid=$$"; )sh"
                      R"sh(echo "pgid=$(cut -d' ' -f5 /proc/$$/stat)"; echo "sid=$(cut -d' ' -f6 /proc/$$/stat)"; )sh"
                      R"sh(echo "tty=$(cut -d' ' -f7 /proc/$$/stat)"; )sh"
                      R"sh(for f in /proc/$$/fd/*; do echo "fd=${f##*/}"; done)sh");
        o.cwd = dir.path();
        o.new_session = start != Start::Group;
        if (start == Start::SessionWithStep)
            o.before_exec = [] { return 0; };
        auto out = run_capture(std::move(o), 10s);
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        ::sigaction(SIGPIPE, &old, nullptr);
        ::close(leaky);
        qv::env::unset("QV_PROC_TEST_VALUE");
        ASSERT_TRUE(out) << out.error().message;
        const auto& text = out->stdout_text;
        EXPECT_NE(text.find("env=from overlay\n"), std::string::npos) << text;
        EXPECT_NE(text.find("cwd=" + dir.path().string() + "\n"), std::string::npos) << text;
        // None of the classic signals (SIGPIPE above all) stays ignored or blocked; the C
        // library keeps its own real-time ones as it likes.
        for (std::string field : { "SigIgn:\t", "SigBlk:\t" }) {
            auto at = text.find(field);
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_EQ(std::stoull(text.substr(at + field.size(), 16), nullptr, 16) & 0x7fffffffULL, 0u) << text;
        }
        EXPECT_EQ(text.find("fd=200\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("pgid=" + std::to_string(::getpgrp()) + "\n"), std::string::npos)
            << "child shares our group";
        auto value = [&](const std::string& key) {
            auto at = text.find("\n" + key + "=");
            if (at == std::string::npos)
                return std::string("?");
            at += key.size() + 2;
            return text.substr(at, text.find('\n', at) - at);
        };
        EXPECT_EQ(value("pgid"), value("pid")) << text;
        if (start == Start::Group) {
            EXPECT_EQ(value("sid"), std::to_string(::getsid(0))) << text;
        } else {
            EXPECT_EQ(value("sid"), value("pid")) << text;
            EXPECT_EQ(value("tty"), "0") << "a new session has no controlling terminal";
        }
    }
}

TEST_P(SpawnPaths, StartFailuresGiveSystemText)
{
    qv::testing::TempDir dir("qv-proc");
    auto plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    struct Case {
        std::string program;
        std::optional<std::filesystem::path> cwd;
        std::string message;
        int os_error;
    } cases[] = {
        { "qv-no-such-program-anywhere", {}, "No such file or directory", ENOENT },
        { (dir / "missing").string(), {}, "No such file or directory", ENOENT },
        { plain.string(), {}, "Permission denied", EACCES },
        { "/bin/true", dir / "no-such-dir", "No such file or directory", ENOENT },
    };
    for (const auto& c : cases) {
        SpawnOptions o;
        o.program = c.program;
        o.cwd = c.cwd;
        o.parent_death_signal = GetParam();
        auto child = spawn(std::move(o));
        ASSERT_FALSE(child) << c.program;
        EXPECT_EQ(child.error().message, c.message) << c.program;
        EXPECT_EQ(child.error().code, "spawn");
        EXPECT_EQ(child.error().os_error, c.os_error) << c.program;
    }
}

TEST_P(SpawnPaths, DirectoryDescriptorWinsOverTheNameAndIsNotInherited)
{
    qv::testing::TempDir dir("qv-proc");
    std::filesystem::create_directory(dir / "checked");
    int fd = ::open((dir / "checked").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    auto o = opts("pwd; ls /proc/$$/fd");
    o.cwd = dir.path();
    o.cwd_fd = fd;
    auto out = run_capture(std::move(o), 10s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->stdout_text.starts_with((dir / "checked").string() + "\n")) << out->stdout_text;
    EXPECT_EQ(out->stdout_text.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << out->stdout_text;

    ::close(fd);

    std::ofstream(dir / "file") << "x";
    int file_fd = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_fd, 0);
    auto not_dir = opts("true");
    not_dir.cwd_fd = file_fd;
    auto failed = spawn(std::move(not_dir));
    ::close(file_fd);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Not a directory");
    EXPECT_EQ(failed.error().os_error, ENOTDIR);
}

TEST_P(SpawnPaths, CapsKeepTheFirstBytesOfEachStreamAndStillDrainIt)
{
    const struct {
        std::string script;
        std::optional<size_t> out_cap, err_cap;
        std::string out, err;
        bool out_cut, err_cut;
    } cases[] = {
        { "printf 12345; printf abc >&2", 5, 3, "12345", "abc", false, false },
        { "printf 123456; printf abcd >&2", 5, {}, "12345", "abcd", true, false },
        // Raw bytes are counted; a character the cap cuts becomes U+FFFD.
        { "printf 'a\\303\\251b'", 2, 0, "a\xEF\xBF\xBD", "", true, false },
        // Megabytes past the cap: read and dropped, the child is not left blocked on the pipe.
        { "head -c 3000000 /dev/zero >&2; echo done", {}, 0, "done\n", "", false, true },
    };
    for (const auto& c : cases) {
        auto o = opts(c.script);
        o.stdout_cap = c.out_cap;
        o.stderr_cap = c.err_cap;
        auto out = run_capture(std::move(o), 20s);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_TRUE(out->status.success()) << c.script;
        EXPECT_EQ(out->stdout_text, c.out) << c.script;
        EXPECT_EQ(out->stderr_text, c.err) << c.script;
        EXPECT_EQ(out->stdout_truncated, c.out_cut) << c.script;
        EXPECT_EQ(out->stderr_truncated, c.err_cut) << c.script;
    }

    // Lines end where the cap does.
    Lines lines;
    auto o = opts("printf 'ab\\ncd\\nef\\n'", &lines);
    o.stdout_cap = 4;
    auto child = spawn(std::move(o));
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->wait());
    for (int i = 0; i < 200 && lines.of(Stream::Stdout).size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lines.of(Stream::Stdout), (std::vector<std::string> { "ab", "c" }));
}

TEST_P(SpawnPaths, ExplicitEnvironmentReplacesOverlayAndFindsProgramOnItsPath)
{
    SpawnOptions o;
    o.program = "env";
    o.env = std::vector<std::string> { "PATH=/usr/bin:/bin", "ONLY=this" };
    o.parent_death_signal = GetParam();
    auto out = run_capture(std::move(o), 10s);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, "PATH=/usr/bin:/bin\nONLY=this\n");
}

TEST(Process, StdinPipeRoundTripAndWriteAfterExitFailsWithoutSigpipe)
{
    Lines lines;
    auto o = sh("cat; echo done", &lines);
    o.stdin_mode = Stdio::Pipe;
    auto child = spawn(std::move(o));
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->write_stdin("hello\nworld\n"));
    (*child)->close_stdin();
    ASSERT_TRUE((*child)->wait());
    for (int i = 0; i < 200 && lines.of(Stream::Stdout).size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lines.of(Stream::Stdout), (std::vector<std::string> { "hello", "world", "done" }));
    EXPECT_FALSE((*child)->write_stdin("late")); // closed

    auto quits = sh("exit 0");
    quits.stdin_mode = Stdio::Pipe;
    auto c2 = spawn(std::move(quits));
    ASSERT_TRUE(c2);
    ASSERT_TRUE((*c2)->wait());
    auto w = (*c2)->write_stdin(std::string(1 << 20, 'x'));
    ASSERT_FALSE(w); // the process is still here: SIGPIPE did not end it
    EXPECT_EQ(w.error().message, "Broken pipe");
}

TEST(Process, RunCaptureFeedsStdinAndSeparatesStreams)
{
    auto out = run_capture(sh("tr a-z A-Z; echo err >&2; exit 4"), 10s, std::string("abc\n"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "ABC\n");
    EXPECT_EQ(out->stderr_text, "err\n");
    EXPECT_EQ(out->status.code, 4);
    EXPECT_FALSE(out->timed_out);
}

TEST(Process, KillGroupEndsGrandchildrenAndWaitReportsSignal)
{
    Lines lines;
    auto child = spawn(sh("sleep 30 & echo $!; wait", &lines));
    ASSERT_TRUE(child);
    for (int i = 0; i < 500 && lines.of(Stream::Stdout).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    auto got = lines.of(Stream::Stdout);
    ASSERT_EQ(got.size(), 1u);
    pid_t grandchild = std::stoi(got[0]);
    auto early = (*child)->try_wait();
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    auto brief = (*child)->wait_for(20ms);
    ASSERT_TRUE(brief);
    EXPECT_FALSE(*brief);

    ASSERT_TRUE((*child)->kill_group(SIGKILL));
    auto st = (*child)->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->signal, SIGKILL);
    EXPECT_FALSE(st->code);
    EXPECT_TRUE(gone_within(grandchild, 5s));
    // The same status afterwards, and a kill after the end is harmless.
    auto again = (*child)->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->signal, SIGKILL);
    EXPECT_TRUE((*child)->kill_group(SIGKILL));
}

TEST(Process, ReapsOnlyItsOwnChildren)
{
    pid_t other = -1;
    char arg0[] = "sleep", arg1[] = "0.2";
    char* argv[] = { arg0, arg1, nullptr };
    ASSERT_EQ(::posix_spawn(&other, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    auto out = run_capture(sh("sleep 0.5"), 10s);
    ASSERT_TRUE(out);
    auto child = spawn(sh("exit 0"));
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->wait());
    int st = 0;
    EXPECT_EQ(::waitpid(other, &st, 0), other) << "someone else's child was reaped";
}

TEST(Process, RunCaptureTimeoutReturnsOutputSoFarWhileGrandchildHoldsPipe)
{
    qv::testing::TempDir dir("qv-proc");
    auto pidfile = (dir / "pid").string();
    // The grandchild leaves the group (setsid) so the kill cannot reach it, and keeps stdout.
    auto out = run_capture(sh("echo started; setsid sleep 30 & echo $! > " + pidfile + "; sleep 30"), 300ms);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->timed_out);
    EXPECT_EQ(out->stdout_text, "started\n");
    EXPECT_EQ(out->status.signal, SIGKILL);
    EXPECT_GE(out->elapsed, 300ms);
    pid_t grandchild = 0;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(alive(grandchild)) << "returned only after the pipe holder ended";
    ::kill(grandchild, SIGKILL);
}

TEST(Process, RunCaptureWithoutTimeoutDoesNotWaitForADetachedPipeHolder)
{
    qv::testing::TempDir dir("qv-proc");
    auto pidfile = (dir / "pid").string();
    auto out = run_capture(sh("echo hi; setsid sleep 30 & echo $! > " + pidfile));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->timed_out);
    EXPECT_TRUE(out->status.success());
    EXPECT_EQ(out->stdout_text, "hi\n");
    pid_t grandchild = 0;
    std::ifstream(pidfile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(alive(grandchild));
    ::kill(grandchild, SIGKILL);
}

TEST(Process, LongLinesArriveInPieces)
{
    Lines lines;
    auto child = spawn(sh("head -c 2500000 /dev/zero | tr '\\0' a; echo", &lines));
    ASSERT_TRUE(child);
    ASSERT_TRUE((*child)->wait());
    for (int i = 0; i < 300 && lines.of(Stream::Stdout).size() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    auto got = lines.of(Stream::Stdout);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 1u << 20);
    EXPECT_EQ(got[1].size(), 1u << 20);
    EXPECT_EQ(got[0].size() + got[1].size() + got[2].size(), 2500000u);
}

TEST(Process, ParentDeathSignalFiresWhenSpawningThreadEnds)
{
    std::unique_ptr<Child> child;
    std::thread([&] {
        SpawnOptions o;
        o.program = "sleep";
        o.args = { "30" };
        o.stdout_mode = Stdio::Null;
        o.stderr_mode = Stdio::Null;
        o.parent_death_signal = SIGKILL;
        auto c = spawn(std::move(o));
        ASSERT_TRUE(c);
        child = std::move(*c);
    }).join();
    ASSERT_TRUE(child);
    auto st = child->wait_for(10s);
    ASSERT_TRUE(st && *st);
    EXPECT_EQ((*st)->signal, SIGKILL);
}

TEST(Process, SpawnDetachedRunsInItsOwnSessionAndReportsMissingProgram)
{
    qv::testing::TempDir dir("qv-proc");
    auto out = dir / "out";
    auto tmp = dir / "out.tmp";
    ASSERT_TRUE(spawn_detached("sh", { "-c", "cut -d' ' -f4,6 /proc/$$/stat > out.tmp && pwd >> out.tmp && mv out.tmp out" },
                               dir.path()));
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(out);
    pid_t ppid = 0, sid = 0;
    std::string cwd;
    in >> ppid >> sid >> cwd;
    EXPECT_NE(ppid, ::getpid());
    EXPECT_NE(sid, ::getsid(0));
    EXPECT_EQ(cwd, dir.path().string());

    auto missing = spawn_detached("qv-no-such-program-anywhere", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(Process, CurrentExeIsThisProgram)
{
    auto exe = current_exe();
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->filename(), "core_process_test");
    EXPECT_TRUE(exe->is_absolute());
}

} // namespace
