/*
 * Exercises the log file, the console output and the panic report against a temporary home folder.
 * Log calls return nothing to check, so the tests read the file back and match its whole text,
 * stamps included. The panic cases crash a forked child process, and the parent then reads the log
 * which that child left behind.
 */
#include "core/log.h"

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/env.h"
#include "support/temp_home.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed text
// match in the caller.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint64_t now_secs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

} // namespace

TEST(LogFile, FirstCallCreatesFolderAndAppendsStampedLines)
{
    qv::testing::TempHome home;
    auto path = qv::log::log_file_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home.path() / ".quorvane" / "quorvane.log");
    // Asking for the path must not create anything; the folder appears with the first logged line.
    ASSERT_FALSE(std::filesystem::exists(home / ".quorvane"));

    // Clock readings on both sides of the calls bound the stamp, so the test holds even when the
    // second changes in between.
    uint64_t before = now_secs();
    qv::log_to_file("hello world");
    qv::log_to_file("two\nlines");
    uint64_t after = now_secs();

    std::string text = slurp(*path);
    std::smatch m;
    // The stamp belongs to the call, not to the line: "lines" follows the embedded newline without
    // one. regex_match has to cover the whole text, so any extra output fails too.
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\[(\d+)\] hello world\n\[(\d+)\] two\nlines\n)"))) << text;
    uint64_t stamp = std::stoull(m[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(LogFile, SilentWhenThereIsNowhereToWrite)
{
    qv::testing::TempHome home;

    // HOME unset: no path, nothing created.
    qv::env::unset("HOME");
    EXPECT_FALSE(qv::log::log_file_path());
    qv::log_to_file("dropped");
    EXPECT_FALSE(std::filesystem::exists(home / ".quorvane"));

    // HOME that is not valid UTF-8 text.
    qv::env::set("HOME", (home.path() / "bad\xff").string());
    EXPECT_FALSE(qv::log::log_file_path());

    // The log path is a directory: the open fails, the call returns.
    qv::env::set("HOME", home.path().string());
    // A directory now stands where the log file would go, so the path itself is valid and only
    // opening it fails.
    std::filesystem::create_directories(home / ".quorvane" / "quorvane.log");
    qv::log_to_file("also dropped");
    EXPECT_TRUE(std::filesystem::is_directory(home / ".quorvane" / "quorvane.log"));

    // The folder cannot be created because a file stands in its place.
    qv::testing::TempHome other;
    // The file has the log folder's exact name, and its content must come through untouched.
    std::ofstream(other / ".quorvane") << "file";
    qv::log_to_file("dropped too");
    EXPECT_EQ(slurp(other / ".quorvane"), "file");
}

TEST(LogFile, ConcurrentWritersKeepWholeLines)
{
    qv::testing::TempHome home;
    std::vector<std::thread> threads;
    // Four threads with 200 lines each make the 800 expected below. The pattern catches lines that
    // got mixed together, and the count catches lost ones.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                qv::log_to_file(fmt::format("thread {} line {}", t, i));
        });
    for (auto& th : threads)
        th.join();
    std::istringstream in(slurp(*qv::log::log_file_path()));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d+\] thread \d line \d+)"))) << line;
        ++count;
    }
    EXPECT_EQ(count, 800);
}

TEST(ConsoleLine, PrefixesAndEndsTheLine)
{
    ::testing::internal::CaptureStderr();
    // console adds the "[quorvane] " prefix, while console_line writes its text as given; both end
    // the line themselves.
    qv::console("setup: ok");
    qv::log::console_line("[quorvane][launcher] raw");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quorvane] setup: ok\n[quorvane][launcher] raw\n");
}

TEST(PanicReport, FormatsLocationAndPayload)
{
    qv::testing::TempHome home;
    qv::log::log_panic("src/x.cpp:1:2", "boom");
    std::string text = slurp(*qv::log::log_file_path());
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d+\] PANIC at src/x\.cpp:1:2: boom \(backtrace disabled in release builds\)\n)")))
        << text;
}

namespace {

// Neither a std::exception nor a string, so the report has no text to take from it and must use
// its fallback wording.
struct NotAnException {};

struct PanicCase {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*raise)();
    std::string expected_regex; // after "PANIC at "
};

} // namespace

TEST(PanicReport, UncaughtExceptionInWorkerThreadIsLoggedOnly)
{
    // The "fast" style forks and runs the statement directly in the child, so the child logs under
    // the same temporary home that the parent reads afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The offset must land on the QV_PANIC call below; adding or removing a line in between breaks
    // the expected location.
    const int panic_line = __LINE__ + 3;
    const PanicCase cases[] = {
        { "qv-panic", [] {
              QV_PANIC("worker failed: {}", 42);
          },
          ".*log_test\\.cpp:" + std::to_string(panic_line) + ":[0-9]+: worker failed: 42" },
        { "std-exception", [] { throw std::runtime_error("plain error"); }, "<unknown>:0:0: plain error" },
        { "string", [] { throw std::string("owned text"); }, "<unknown>:0:0: owned text" },
        { "non-string", [] { throw NotAnException {}; }, "<unknown>:0:0: <non-string panic payload>" },
    };
    for (const auto& c : cases) {
        // A new home for each case keeps its log down to a single report.
        qv::testing::TempHome home;
        // The exception escapes the worker's thread function, so the process ends with SIGABRT
        // before join can return. The child's stderr must stay empty, as the report goes to the
        // log alone.
        EXPECT_EXIT(
            {
                qv::log::install_panic_report();
                std::thread worker(c.raise);
                worker.join();
            },
            ::testing::KilledBySignal(SIGABRT), ::testing::IsEmpty())
            << c.name;
        std::string text = slurp(home / ".quorvane" / "quorvane.log");
        // The ^ and $ anchors make the pattern span the report from its stamp to the final
        // newline. Thrown values carry no source position, so those cases expect <unknown>:0:0.
        EXPECT_THAT(text, ::testing::ContainsRegex("^\\[[0-9]+\\] PANIC at " + c.expected_regex
                                                   + " \\(backtrace disabled in release builds\\)\n$"))
            << c.name;
    }
}
