// Terminal sessions against real children: bash -c scripts and the stand-in gateway's own
// terminal interface.

#include "terminals/terminal_sessions.h"

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "core/utf8.h"
#include "group_check.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/temp_home.h"
#include "support/skip.h"

namespace qv::terminals {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using Chunks = std::vector<OutputChunk>;

// Runs the body with `bash -c`, so no prompt mixes with the output that the tests compare.
Launch script(const std::string& body) { return Launch { "bash", { "-c", body }, {} }; }

// Polls like the page does, until `done` holds for everything seen or the time is up.
struct Poller {
    // A reference, so the sessions must outlive the poller.
    TerminalSessions& sessions;
    std::string id;
    // Grows with each poll, and the number of its last chunk is where the next poll goes on.
    Chunks seen;
    std::vector<std::string> exits;

    // Gives false when the time is up or a poll fails, for instance after the session was killed.
    // `done` is tested after each poll and sees all chunks so far, not just the new ones.
    template<typename Pred>
    bool until(Pred done, std::chrono::milliseconds limit = 10s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            auto r = sessions.poll(id, seen.empty() ? 0 : seen.back().seq);
            if (!r)
                return false;
            for (auto& c : r->chunks)
                seen.push_back(c);
            // Once an exit has been told, later polls answer with this fixed text. Leaving it out
            // makes `exits` hold the real reports, so a list of one proves that the exit was told
            // once.
            if (r->exit_info && *r->exit_info != "process already reaped or killed")
                exits.push_back(*r->exit_info);
            if (done(*this))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    size_t count(const std::string& stream, const std::string& data) const
    {
        size_t n = 0;
        for (const auto& c : seen)
            n += c.stream == stream && c.data == data;
        return n;
    }
    // Each stream ends with its own notice, so when both are there no further output can follow.
    // Exactly one of each is wanted: a repeated notice would make this false.
    bool closed() const { return count("system", "[stdout closed]\n") == 1 && count("system", "[stderr closed]\n") == 1; }
};

TEST(TerminalShells, ChoosesProgramsAndRefusesOthers)
{
    // Names are matched with their case, and an empty one is refused like any other unknown name.
    for (std::string bad : { "fish", "Bash", "", "cmd" }) {
        auto r = launch_for_shell(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "unknown shell on *nix: '" + bad + "' (supported: bash, sh, zsh, qv-terminal)");
    }
    auto bash = launch_for_shell("bash");
    ASSERT_TRUE(bash);
    // The shell must be told to be interactive, since its input is not a terminal.
    EXPECT_EQ(bash->args, std::vector<std::string> { "-i" });
    EXPECT_TRUE(bash->program.ends_with("/bash")) << bash->program;

    testing::TempDir resources;
    env::set("QV_RESOURCES_DIR", resources.path().string());
    auto no_node = launch_for_shell("qv-terminal");
    ASSERT_FALSE(no_node);
    EXPECT_EQ(no_node.error().message,
              "bundled node not found at " + (resources / "node").string() + " (expected from installer resources)");
    // Anything present under the name `node` will do here, as the launch is put together but not
    // run. The lookup now gets as far as the script and reports that one missing.
    stdfs::create_symlink("/bin/true", resources / "node");
    auto no_script = launch_for_shell("qv-terminal");
    ASSERT_FALSE(no_script);
    EXPECT_EQ(no_script.error().message,
              "bundled quorvane-gateway.mjs not found at " + (resources / "quorvane-gateway.mjs").string() + " (reinstall Quorvane)");
    env::unset("QV_RESOURCES_DIR");

    TerminalSessions sessions { qv::system_clock() };
    // With no usable search path zsh can't be found, whether or not the machine has it. The failed
    // start must leave no entry in the list.
    env::set("PATH", "/nonexistent-dir");
    auto missing = sessions.start("zsh");
    env::unset("PATH");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "spawn zsh: No such file or directory");
    EXPECT_TRUE(sessions.list().empty());
}

TEST(TerminalIds, TwoFortyEightBitHalves)
{
    // Each half is twelve hex digits with its leading zeros, so the length is 24 for any values.
    // In the next case the low 48 bits are 56789ABCDEF0, and xor with FF turns the last byte F0
    // into 0F.
    EXPECT_EQ(make_session_id(0, 0), std::string(24, '0'));
    // (t mod 2^48) xor pid, then (t * 0x79B97F4A7C15) mod 2^48.
    EXPECT_EQ(make_session_id(0x1234'5678'9ABC'DEF0ULL, 0xFF), "56789abcde0f" + fmt::format("{:012x}", (0x1234'5678'9ABC'DEF0ULL * 0x79B97F4A7C15ULL) & 0xFFFFFFFFFFFFULL));
    EXPECT_EQ(make_session_id(1, 1).size(), 24u);
}

TEST(TerminalWrite, LineEndingsByShell)
{
    // Input that already ends in a line feed or carriage return is sent as it is. Otherwise the
    // shells get both characters and qv-terminal a carriage return alone. Empty input gets the
    // ending too, which makes it a bare Enter.
    struct Case {
        std::string shell, input, sent;
    };
    for (const auto& c : std::vector<Case> { { "bash", "ls", "ls\r\n" },
                                             { "qv-terminal", "ls", "ls\r" },
                                             { "bash", "ls\n", "ls\n" },
                                             { "qv-terminal", "ls\n", "ls\n" },
                                             { "zsh", "ls\r", "ls\r" },
                                             { "sh", "", "\r\n" },
                                             { "qv-terminal", "", "\r" } })
        EXPECT_EQ(with_line_ending(c.shell, c.input), c.sent) << c.shell << " " << c.input;
}

TEST(TerminalSessions, LinesKeepTheirEndingsAndAnExitIsReportedOnce)
{
    TerminalSessions sessions { qv::system_clock() };
    auto id = sessions.start_launch("bash", script("printf 'h\\xc3\\xa9llo\\n'; printf 'abc\\r\\n'; printf 'err\\n' >&2; "
                                                   "printf 'no line end'; exit 3"));
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(id->size(), 24u);
    Poller p { sessions, *id };
    // Waits for the exit and both notices, because the exit may be told before the last output has
    // been read or after it.
    ASSERT_TRUE(p.until([](Poller& q) { return q.closed() && !q.exits.empty(); }));
    EXPECT_EQ(p.exits, std::vector<std::string> { "exit code 3" });
    EXPECT_EQ(p.count("stdout", "h\xc3\xa9llo\n"), 1u);
    EXPECT_EQ(p.count("stdout", "abc\r\n"), 1u);
    EXPECT_EQ(p.count("stderr", "err\n"), 1u);
    // The rest after the last line feed is delivered when the stream ends, without a line feed
    // being added.
    EXPECT_EQ(p.count("stdout", "no line end"), 1u);
    for (size_t i = 0; i < p.seen.size(); ++i)
        EXPECT_EQ(p.seen[i].seq, i + 1);
    // Three pieces from standard output, one from standard error and the two closing notices.
    EXPECT_EQ(p.seen.size(), 6u);

    // Reading takes nothing out of the buffer: a poll from 0 gives all six chunks again, while the
    // exit code is not repeated.
    auto again = sessions.poll(*id, 0);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->alive);
    EXPECT_EQ(again->exit_info, "process already reaped or killed");
    EXPECT_EQ(again->chunks.size(), 6u);
    auto written = sessions.write(*id, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "session already ended");
    ASSERT_EQ(sessions.list().size(), 1u); // an ended session stays until killed
}

TEST(TerminalSessions, BytesThatAreNotUtf8AreRepairedAndReadingGoesOn)
{
    TerminalSessions sessions { qv::system_clock() };
    // The byte ff can't occur in UTF-8, and c3 opens a two-byte character that the line feed cuts
    // short. Each becomes one replacement mark, with the bytes around it kept. The line after each
    // bad one shows that the reader didn't stop there.
    auto id = sessions.start_launch("bash", script("printf 'a\\xffb\\n'; printf 'after\\n'; printf '\\xc3\\n' >&2; "
                                                   "printf 'err after\\n' >&2"));
    ASSERT_TRUE(id);
    Poller p { sessions, *id };
    ASSERT_TRUE(p.until([](Poller& q) { return q.closed(); }));
    EXPECT_EQ(p.count("stdout", "a\xEF\xBF\xBD" "b\n"), 1u);
    EXPECT_EQ(p.count("stdout", "after\n"), 1u);
    EXPECT_EQ(p.count("stderr", "\xEF\xBF\xBD\n"), 1u);
    EXPECT_EQ(p.count("stderr", "err after\n"), 1u);
}

TEST(TerminalSessions, TenMegabytesKeepTheNewest5000LinesAndLoseNoCount)
{
    TerminalSessions sessions { qv::system_clock() };
    // 10 MiB in lines of 99 bytes and a line feed, then one 3 MiB line without any.
    auto id = sessions.start_launch("bash", script("head -c 10485700 /dev/zero | tr '\\0' x | fold -w 99; echo; "
                                                   "head -c 3145728 /dev/zero | tr '\\0' y"));
    ASSERT_TRUE(id);
    Poller p { sessions, *id };
    // Closing is awaited with a longer limit, since over 13 MB have to pass through the pipe and
    // the line splitter.
    ASSERT_TRUE(p.until([](Poller& q) { return q.closed(); }, 60s));
    auto all = sessions.poll(*id, 0);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->chunks.size(), ChunkBuffer::MAX_CHUNKS);
    // 10485700 / 99 is 105916 with 16 bytes left over, so there are 105917 lines. The three pieces
    // and two closing notices bring the last number to 105922, though just the newest 5000 chunks
    // are still held.
    uint64_t lines = 10485700 / 99 + 1; // fold's last short line
    // The long line goes out in 1 MiB pieces.
    EXPECT_EQ(all->chunks.back().seq, lines + 3 + 2);
    size_t pieces = 0;
    for (const auto& c : all->chunks)
        if (c.data.starts_with('y')) {
            ++pieces;
            // 3145728 bytes are exactly three times 1048576, so no shorter fourth piece remains.
            EXPECT_EQ(c.data.size(), size_t(1) << 20);
        }
    EXPECT_EQ(pieces, 3u);
}

TEST(TerminalSessions, CharactersSplitAcrossReadsStayWholeAndOnlyBadLinesAreRepaired)
{
    TerminalSessions sessions { qv::system_clock() };
    // Each pause ends a read in the middle of a character (the last one in a read that also
    // holds a bad line).
    auto id = sessions.start_launch("bash", script("printf 'h\\xc3'; sleep 0.2; printf '\\xa9llo\\n\\xe2\\x82'; sleep 0.2; "
                                                   "printf '\\xac\\nok\\na\\xffb\\nlast\\xf0\\x9f'; sleep 0.2; "
                                                   "printf '\\x98\\x80\\nx\\xc3'; sleep 0.2; printf 'y\\n'"));
    ASSERT_TRUE(id);
    Poller p { sessions, *id };
    ASSERT_TRUE(p.until([](Poller& q) { return q.closed(); }));
    std::vector<std::string> out;
    // The closing notices are in the same list under `system`, so they are left out here and the
    // order of the lines is kept.
    for (const auto& c : p.seen)
        if (c.stream == "stdout")
            out.push_back(c.data);
    // c3 and a9 from two reads join to one é, and the euro sign and the four-byte character are
    // put together in the same way. The last c3 is held back as well, but y can't continue it, so
    // it becomes a replacement mark and y stays.
    EXPECT_EQ(out, (std::vector<std::string> { "h\xc3\xa9llo\n", "\xe2\x82\xac\n", "ok\n", "a\xEF\xBF\xBD" "b\n",
                                               "last\xf0\x9f\x98\x80\n", "x\xEF\xBF\xBDy\n" }));
}

TEST(TerminalSessions, AFastProducerPolledAtThePagesPaceLosesNoLineUntold)
{
    TerminalSessions sessions { qv::system_clock() };
    // Line n is "n" and an é, and is chunk n: the first chunk of every answer tells exactly how
    // many lines went before the poll came.
    constexpr uint64_t LINES = 3'000'000;
    // Standard output closes well before standard error, so no closing notice takes a number
    // among the lines.
    auto id = sessions.start_launch("bash", script(fmt::format("seq 1 {} | sed 's/$/\\xc3\\xa9/'; exec >&-; sleep 0.3", LINES)));
    ASSERT_TRUE(id);
    // `since` is the last number seen, `shown` counts lines received, `skipped` those dropped
    // before a poll came, and `gaps` how often that happened.
    uint64_t since = 0, shown = 0, skipped = 0, gaps = 0;
    bool closed = false;
    auto end = std::chrono::steady_clock::now() + 120s;
    while (!closed && std::chrono::steady_clock::now() < end) {
        auto r = sessions.poll(*id, since);
        ASSERT_TRUE(r);
        for (const auto& c : r->chunks) {
            // Numbers must rise strictly, or the subtraction below would wrap around.
            ASSERT_GT(c.seq, since);
            if (c.seq != since + 1) {
                ++gaps;
                skipped += c.seq - since - 1;
            }
            since = c.seq;
            // The first notice takes the number after the last line, so lines dropped just before
            // it have been counted above. Breaking off here keeps the other stream's notice out of
            // the sums.
            if (c.stream == "system") {
                ASSERT_EQ(c.data, "[stdout closed]\n");
                closed = true;
                break;
            }
            ASSERT_EQ(c.stream, "stdout");
            // The text holds the line's own number, so this proves that numbers stay true to the
            // lines even after a gap.
            ASSERT_EQ(c.data, fmt::format("{}\xc3\xa9\n", c.seq)) << "chunk " << c.seq;
            ASSERT_TRUE(utf8::is_valid(c.data));
            ++shown;
        }
        // The pause is what lets the producer get more than a full buffer ahead.
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(closed);
    // Each line was either received or can be told missing from the numbers alone.
    EXPECT_EQ(shown + skipped, LINES);
    EXPECT_GT(gaps, 0u); // the producer outran the buffer, so the skipping was exercised
}

TEST(TerminalSessions, AChildThatNeverReadsItsInputDoesNotHoldPollsOrKills)
{
    TerminalSessions sessions { qv::system_clock() };
    // exec puts sleep in the place of bash, so nothing reads the input.
    auto id = sessions.start_launch("bash", script("exec sleep 300"));
    ASSERT_TRUE(id);
    // 4 MiB is far more than a pipe takes by default, so the write can't complete.
    std::string big(4 << 20, 'z');
    auto writing = std::async(std::launch::async, [&] { return sessions.write(*id, big); });
    // Gives the write time to fill the pipe, so that the poll below meets it while it is stuck.
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    auto polled = sessions.poll(*id, 0);
    ASSERT_TRUE(polled);
    EXPECT_TRUE(polled->alive);
    // The short bound shows that a poll doesn't wait for the write to end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    auto written = writing.get();
    ASSERT_FALSE(written);
    // The write gives up with an error instead of waiting for as long as the child lives.
    EXPECT_EQ(written.error().message, "write: Resource temporarily unavailable");
    auto pid = sessions.child_pid(*id);
    ASSERT_TRUE(pid);
    sessions.kill(*id);
    // Checked without waiting, so the child has to be gone by the time kill returns.
    EXPECT_FALSE(testing::pid_alive(*pid));
}

TEST(TerminalSessions, KillEndsTheWholeGroupEvenWhenTermIsIgnored)
{
    TerminalSessions sessions { qv::system_clock() };
    // An ignored signal stays ignored in the programs that the shell starts, so TERM ends neither
    // bash nor its two sleeps.
    auto id = sessions.start_launch("bash", script("trap '' TERM; sleep 300 & echo bg $!; sleep 300; echo never"));
    ASSERT_TRUE(id);
    Poller p { sessions, *id };
    ASSERT_TRUE(p.until([](Poller& q) { return !q.seen.empty(); }));
    // The child leads its own process group, so its pid is also the group's number. The negative
    // form used below signals every member.
    auto leader = sessions.child_pid(*id);
    ASSERT_TRUE(leader);
    // The line reads like `bg 4321`: the first three characters are dropped, and stoi stops at the
    // line feed.
    pid_t bg = std::stoi(p.seen[0].data.substr(3));
    ::kill(-*leader, SIGTERM);
    std::this_thread::sleep_for(100ms);
    // Proves that TERM really was without effect, or the kill below would show nothing.
    ASSERT_TRUE(testing::group_alive(*leader));
    sessions.kill(*id);
    EXPECT_TRUE(testing::eventually([&] { return !testing::group_alive(*leader); }));
    EXPECT_FALSE(testing::pid_alive(bg));
    for (auto r : { sessions.poll(*id, 0).has_value(), sessions.write(*id, "x").has_value() })
        EXPECT_FALSE(r);
    // A killed session is forgotten, unlike one that ended by itself, which can still be polled.
    EXPECT_EQ(sessions.poll(*id, 0).error().message, "terminal session '" + *id + "' not found");
    EXPECT_EQ(sessions.write(*id, "x").error().message, "terminal session '" + *id + "' not found");
    sessions.kill(*id); // unknown ids succeed too
    sessions.kill("nope");
}

TEST(TerminalSessions, ABackgroundChildHoldingThePipeEndsWithItsLeader)
{
    TerminalSessions sessions { qv::system_clock() };
    // The sleep inherits both output pipes and would hold them open for 300 s after bash is gone.
    auto id = sessions.start_launch("bash", script("sleep 300 & echo bg $!; exit 0"));
    ASSERT_TRUE(id);
    auto leader = sessions.child_pid(*id);
    ASSERT_TRUE(leader);
    Poller p { sessions, *id };
    // Both streams closing within the poller's 10 s shows that the rest of the group was ended
    // after its leader.
    ASSERT_TRUE(p.until([](Poller& q) { return !q.exits.empty() && q.closed(); }));
    EXPECT_EQ(p.exits[0], "exit code 0");
    EXPECT_TRUE(testing::eventually([&] { return !testing::group_alive(*leader); }));
}

TEST(TerminalSessions, ListSeesAnExitThatTheNextPollStillReports)
{
    TerminalSessions sessions { qv::system_clock() };
    auto id = sessions.start_launch("bash", script("kill -9 $$"));
    ASSERT_TRUE(id);
    // Watches through list alone, so that no poll can take the exit report before the check below.
    ASSERT_TRUE(testing::eventually([&] {
        auto rows = sessions.list();
        return rows.size() == 1 && !rows[0].alive;
    }));
    auto rows = sessions.list();
    EXPECT_EQ(rows[0].id, *id);
    EXPECT_EQ(rows[0].shell, "bash");
    // Counted in seconds since 1970; the bound lies in 2020, so a zero or a time since boot would
    // fail.
    EXPECT_GT(rows[0].started_at, 1'600'000'000u);
    auto polled = sessions.poll(*id, 0);
    ASSERT_TRUE(polled);
    // list has noticed the end, but the report is still there for the first poll. The shell was
    // ended by a signal and so has no exit code, which gives -1.
    EXPECT_EQ(polled->exit_info, "exit code -1");
}

TEST(TerminalSessions, InputReachesTheChildAndMarkerLinesAreNeverShown)
{
    TerminalSessions sessions { qv::system_clock() };
    std::vector<std::string> payloads;
    // Guards `payloads`, as the callback may run on another thread than the test.
    std::mutex m;
    auto id = sessions.start_launch(
        "bash",
        script("read line; echo \"got:$line\"; echo '[QV-401] on stdout'; echo '[QV-401] secret' >&2; "
               "printf '[QV-401] \\r\\n' >&2; echo '[QV-401]' >&2"),
        [&](const std::string& sid, std::string_view payload) {
            std::lock_guard g(m);
            payloads.push_back(sid + "|" + std::string(payload));
        });
    ASSERT_TRUE(id);
    ASSERT_TRUE(sessions.write(*id, "ls"));
    Poller p { sessions, *id };
    ASSERT_TRUE(p.until([](Poller& q) { return q.closed(); }));
    // `read` takes the line feed away and leaves the carriage return of the sent line end in the
    // variable, so it comes back here.
    EXPECT_EQ(p.count("stdout", "got:ls\r\n"), 1u);
    // On standard output the same text is ordinary output.
    EXPECT_EQ(p.count("stdout", "[QV-401] on stdout\n"), 1u);
    EXPECT_EQ(p.count("stderr", "[QV-401]\n"), 1u); // too short to be a marker
    for (const auto& c : p.seen)
        EXPECT_EQ(c.data.find("secret"), std::string::npos);
    std::lock_guard g(m);
    // Two payloads in the order of the lines, each under the id of its session.
    EXPECT_EQ(payloads, (std::vector<std::string> { *id + "|secret", *id + "|" }));
    // Of the 300 characters 200 are kept, so a long payload can't flood the notice.
    EXPECT_EQ(marker_notice("abc", std::string(300, 'p')),
              "[quorvane][qv-terminal abc] QV-401 marker received from VORA plugin (payload: " + std::string(200, 'p') +
                  "); NOT triggering silent_relogin (Lesson 1146) — user must re-login manually");
}

TEST(TerminalSessions, InteractiveBashAndTheGatewayInterface)
{
    testing::TempHome home;
    TerminalSessions sessions { qv::system_clock() };
    auto bash = sessions.start("bash");
    ASSERT_TRUE(bash) << bash.error().message;
    ASSERT_TRUE(sessions.write(*bash, "echo hi-from-bash"));
    // Made after the write, but a new poller starts from 0, so no earlier output is missed.
    Poller b { sessions, *bash };
    // The interactive shell takes the carriage return as part of the line end.
    EXPECT_TRUE(b.until([](Poller& q) { return q.count("stdout", "hi-from-bash\n") == 1; }));

    // Asked for here and not at the top, so the bash half is checked on a machine without node
    // too.
    auto node = testing::node_program();
    if (!node)
        QV_SKIP() << "no node on PATH";
    testing::TempDir resources;
    testing::make_gateway_resources(resources.path());
    stdfs::create_symlink(*node, resources / "node");
    env::set("QV_RESOURCES_DIR", resources.path().string());
    // The variable is needed while the program is looked up and started, so it can be cleared
    // right after.
    auto tui = sessions.start("qv-terminal");
    env::unset("QV_RESOURCES_DIR");
    ASSERT_TRUE(tui) << tui.error().message;
    ASSERT_TRUE(sessions.write(*tui, "hello"));
    ASSERT_TRUE(sessions.write(*tui, "marker"));
    ASSERT_TRUE(sessions.write(*tui, "after"));
    Poller t { sessions, *tui };
    // The answer to the last line sent is awaited, so those to the earlier ones must already be in
    // `seen`.
    ASSERT_TRUE(t.until([](Poller& q) { return q.count("stdout", "tui got: after\n") == 1; }));
    EXPECT_EQ(t.count("stdout", "tui ready\n"), 1u);
    EXPECT_EQ(t.count("stdout", "DIDIDEZA_NO_PLUGINS=1\n"), 1u);
    EXPECT_EQ(t.count("stdout", "tui got: hello\n"), 1u);
    // The gateway interface reads a Ctrl+C as its byte and goes on.
    ASSERT_TRUE(sessions.write(*tui, "\x03"));
    // An answer to this line shows that the interface is still reading after the interrupt.
    ASSERT_TRUE(sessions.write(*tui, "again"));
    ASSERT_TRUE(t.until([](Poller& q) { return q.count("stdout", "tui got: again\n") == 1; }));
    EXPECT_EQ(t.count("stdout", "tui interrupted\n"), 1u);
    // Covers all streams: the line caused by `marker` must not turn up in any chunk.
    for (const auto& c : t.seen)
        EXPECT_EQ(c.data.find("QV-401"), std::string::npos);
    EXPECT_EQ(sessions.list().size(), 2u);
}

// A companion tool that is not installed names its package; other names keep bash's words.
TEST(TerminalSessions, AMissingCompanionToolSaysWhatToInstall)
{
    testing::TempHome home;
    TerminalSessions sessions { qv::system_clock() };
    auto id = sessions.start("bash");
    ASSERT_TRUE(id) << id.error().message;
    Poller p { sessions, *id };
    // Looks for part of a chunk, since an interactive shell also writes its prompts to standard
    // error.
    auto saw = [](const Poller& q, const std::string& text) {
        for (const auto& c : q.seen)
            if (c.stream == "stderr" && c.data.find(text) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(sessions.write(*id, "qv-doctor"));
    ASSERT_TRUE(sessions.write(*id, "no-such-program-here"));
    // 127 is the shell's status for a command it can't find, here that of the line before. Its
    // arrival tells that the shell has worked through all three lines.
    ASSERT_TRUE(sessions.write(*id, "echo status-$?"));
    ASSERT_TRUE(p.until([](Poller& q) { return q.count("stdout", "status-127\n") == 1; }));
    EXPECT_TRUE(saw(
        p, "qv-doctor needs quorvane-extras, which is not installed. Install it with: pip install quorvane-extras"));
    EXPECT_TRUE(saw(p, "bash: no-such-program-here: command not found\n")) << "only the companion tools' names change";
    // The hint takes the place of bash's message and is not added to it.
    EXPECT_FALSE(saw(p, "qv-doctor: command not found"));
}

// Whether a process called `comm` runs in the group `pgid`.
bool group_runs(pid_t pgid, const std::string& comm)
{
    // With an error code given, a folder that can't be opened makes an empty loop instead of an
    // exception, and the answer is false.
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // Entries without a readable stat file are passed over, as are processes that ended since
        // the folder was listed.
        if (!std::getline(in, stat))
            continue;
        // The name stands in parentheses and may itself hold spaces or parentheses, so the last
        // closing one marks its end.
        auto open = stat.find('('), close = stat.rfind(')');
        long ppid = 0, group = 0;
        char state = 0;
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // State, parent and group follow the name: `42 (sleep) S 7 40` gives parent 7 and group
        // 40.
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &group) != 3)
            continue;
        // A zombie has ended and just waits to be collected, so it doesn't count as running. Linux
        // cuts the name to 15 characters, so a longer `comm` would not match.
        if (group == pgid && state != 'Z' && stat.substr(open + 1, close - open - 1) == comm)
            return true;
    }
    return false;
}

TEST(TerminalSessions, ShellsStartAtHomeAndSurviveAnInterrupt)
{
    for (std::string shell : { "bash", "sh" }) {
        SCOPED_TRACE(shell);
        testing::TempHome home;
        TerminalSessions sessions { qv::system_clock() };
        auto id = sessions.start(shell);
        ASSERT_TRUE(id) << id.error().message;
        Poller p { sessions, *id };
        // sh keeps the carriage return of the line end: a trailing comment takes it.
        ASSERT_TRUE(sessions.write(*id, "pwd; echo sum-$((40+2)) #"));
        // The shell has to work out the sum, so an echo of the typed line could not be taken for
        // its answer.
        ASSERT_TRUE(p.until([](Poller& q) { return q.count("stdout", "sum-42\n") == 1; }));
        EXPECT_EQ(p.count("stdout", stdfs::path(home.path()).string() + "\n"), 1u);

        ASSERT_TRUE(sessions.write(*id, "sleep 100 #"));
        auto pid = sessions.child_pid(*id);
        ASSERT_TRUE(pid);
        // The interrupt must meet a running sleep: sent any earlier, it would reach the shell at
        // its prompt and the status below would not be 130.
        ASSERT_TRUE(testing::eventually([&] { return group_runs(*pid, "sleep"); }));
        ASSERT_TRUE(sessions.write(*id, "\x03"));
        ASSERT_TRUE(sessions.write(*id, "echo after-$? #"));
        // 130 is 128 plus 2, the number of SIGINT, so the sleep was interrupted and the shell went
        // on to read the next line.
        EXPECT_TRUE(p.until([](Poller& q) { return q.count("stdout", "after-130\n") == 1; }));
        EXPECT_FALSE(group_runs(*pid, "sleep"));
        auto alive = sessions.poll(*id, 0);
        ASSERT_TRUE(alive);
        EXPECT_TRUE(alive->alive);
        sessions.kill(*id);
        // An interrupt for a killed session is an error, although a kill for an unknown id
        // succeeds.
        auto gone = sessions.interrupt(*id);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().message, "terminal session '" + *id + "' not found");
    }
}

TEST(TerminalSessions, EndAllLeavesNoProcessOfAnyGroup)
{
    // Kept outside the block, because the groups are checked after the sessions object is gone.
    std::vector<pid_t> leaders;
    {
        TerminalSessions sessions { qv::system_clock() };
        for (int i = 0; i < 3; ++i) {
            // The sleeps inherit the ignored signals, so neither TERM nor HUP can end these
            // groups.
            auto id = sessions.start_launch("bash", script("trap '' TERM HUP; sleep 300 & sleep 300"));
            ASSERT_TRUE(id);
            leaders.push_back(*sessions.child_pid(*id));
        }
        // Gives each shell time to set its trap and start its sleeps before everything is ended.
        std::this_thread::sleep_for(100ms);
        sessions.end_all();
        // The sessions are forgotten as well as ended, as after a kill.
        EXPECT_TRUE(sessions.list().empty());
    }
    for (pid_t g : leaders)
        EXPECT_TRUE(testing::eventually([&] { return !testing::group_alive(g); })) << g;
}

} // namespace
} // namespace qv::terminals
