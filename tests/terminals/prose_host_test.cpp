// The workflow runner against the stand-in gateway, which plays scripted workflow files.

#include "terminals/prose_host.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "group_check.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/temp_home.h"
#include "support/skip.h"

namespace qv::prose_host {
namespace {

using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Each test runs against its own home, resources and runtime folders, so what a run finds is what
// SetUp and the test put there. Events from the sessions are kept beside the polled output, so a
// test can compare the two.
class ProseRuns : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::TempDir resources;
    testing::TempDir runtime;
    // Guards `events`, which the sessions' callback fills and the tests read.
    std::mutex events_mutex;
    std::vector<std::pair<std::string, Json>> events;
    // Declared last, so it is destroyed before the folders, the list and the mutex that its
    // callback uses.
    std::unique_ptr<ProseSessions> sessions;

    void SetUp() override
    {
        auto node = testing::node_program();
        if (!node)
            QV_SKIP() << "no node on PATH";
        testing::make_gateway_resources(resources.path());
        stdfs::create_symlink(*node, resources / "node");
        // Both variables hold for the whole process, so TearDown has to clear them or a later test
        // would look into folders that are gone.
        env::set("QV_RESOURCES_DIR", resources.path().string());
        env::set("XDG_RUNTIME_DIR", runtime.path().string());
        sessions = std::make_unique<ProseSessions>(system_clock(), [this](std::string_view event, const Json& payload) {
            // The name arrives as a view and the payload by reference, so both are copied to
            // outlive the call.
            std::lock_guard lock(events_mutex);
            events.emplace_back(std::string(event), payload);
        });
    }
    void TearDown() override
    {
        // The sessions go first, while the variables are still set and the event list is still
        // there for the callback. After a skip in SetUp the pointer is null and this does nothing.
        sessions.reset();
        env::unset("QV_RESOURCES_DIR");
        env::unset("XDG_RUNTIME_DIR");
    }

    // The name may hold subfolders, which are made as needed, and a file of the same name is
    // replaced, so a test can reuse one name for several cases. A failed write ends just this
    // helper: the test itself goes on with the failure recorded.
    void library(const std::string& name, const std::string& body)
    {
        stdfs::create_directories((resources / "prose-library" / name).parent_path());
        ASSERT_TRUE(fs::write_file_atomic(resources / "prose-library" / name, body));
    }

    // Polls until the run has finished and holds its closing system chunk.
    ProsePollResult finish(const std::string& id, std::chrono::milliseconds limit = 20s)
    {
        // Gathers the answers of many polls into one result. When the time runs out it returns
        // what has come so far, so the caller's checks fail instead of the test hanging.
        ProsePollResult all;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // Asks for what came after the last chunk already held, or from 0 at the start, so
            // appending each answer gives no duplicates.
            auto r = sessions->poll(id, all.chunks.empty() ? 0 : all.chunks.back().seq);
            EXPECT_TRUE(r);
            if (!r)
                break;
            all.chunks.insert(all.chunks.end(), r->chunks.begin(), r->chunks.end());
            all.status = r->status;
            all.finished = r->finished;
            bool closed = !all.chunks.empty() && std::any_of(all.chunks.begin(), all.chunks.end(), [](auto& c) {
                return c.stream == "system";
            });
            // All three must hold in one round: a run may look finished before its closing chunk
            // has been polled, and the tests compare both the status and that chunk.
            if (r->finished && closed && r->status != "running")
                break;
            std::this_thread::sleep_for(20ms);
        }
        return all;
    }

    std::vector<std::string> lines_of(const ProsePollResult& r, const std::string& stream)
    {
        std::vector<std::string> out;
        for (const auto& c : r.chunks)
            if (c.stream == stream)
                out.push_back(c.data);
        return out;
    }

    // Takes events_mutex itself, and the mutex is not recursive, so a caller must not hold it
    // already.
    std::vector<std::string> statuses()
    {
        std::lock_guard lock(events_mutex);
        std::vector<std::string> out;
        for (auto& [name, payload] : events)
            if (name == "prose:status")
                out.push_back(payload["status"].get<std::string>());
        return out;
    }
};

TEST_F(ProseRuns, ResolvesNamesInsideTheWorkflowFoldersOnly)
{
    // The same name goes into both folders to show that the library's copy wins. `only-here.prose`
    // exists in the examples alone and shows that they are searched next.
    library("workflows/explore.prose", "say: library\n");
    auto examples = resources / "dist/extensions/open-prose/skills/prose/examples";
    stdfs::create_directories(examples / "workflows");
    ASSERT_TRUE(fs::write_file_atomic(examples / "workflows/explore.prose", "x"));
    ASSERT_TRUE(fs::write_file_atomic(examples / "workflows/only-here.prose", "x"));
    // Lies directly above the library folder, so `../secret.prose` and
    // `workflows/../../secret.prose` both lead to a real file. Their refusal below therefore comes
    // from leaving the folder, not from a missing file.
    ASSERT_TRUE(fs::write_file_atomic(resources / "secret.prose", "x"));

    EXPECT_EQ(resolve_prose_file("workflows/explore.prose"), (resources / "prose-library/workflows/explore.prose").string());
    EXPECT_EQ(resolve_prose_file("workflows/only-here.prose"), (examples / "workflows/only-here.prose").string());
    // An empty name gives the library folder itself, and an absolute path that exists comes back
    // unchanged, even for a folder.
    EXPECT_EQ(resolve_prose_file(""), (resources / "prose-library").string());
    EXPECT_EQ(resolve_prose_file(resources.path().string()), resources.path().string());
    const std::string not_found = "Couldn't find that workflow. Try one of the built-in options.";
    // The last name lacks its ending: none is added for the caller, so it counts as not found.
    for (std::string bad : { "workflows/nope.prose", "../secret.prose", "workflows/../../secret.prose", "workflows/explore" })
        EXPECT_EQ(resolve_prose_file(bad).error().message, not_found) << bad;
    // An absolute path gets its own message, which names the path. Relative names get the general
    // one.
    EXPECT_EQ(resolve_prose_file("/no/such/file.prose").error().message, "Couldn't find that file: /no/such/file.prose");

    // The empty name resolves to a folder, as shown above, so the run gets past the lookup and
    // fails when it reads the file.
    auto empty = sessions->run("", std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message.starts_with("Couldn't read the workflow file (")) << empty.error().message;
}

TEST_F(ProseRuns, ARunStreamsLinesAndCompletesOnce)
{
    // Each line is an order to the gateway: `say` prints to standard output, `warn` to standard
    // error, `hex` writes raw bytes, `goal` and `env` print what the run was given. In 61ff62 the
    // middle byte can't occur in UTF-8.
    library("workflows/explore.prose", "# team\nmodel: opus\nsay: one\nsay: two\nwarn: fs ENOENT here\nwarn: \n"
                                       "warn: Permission Denied\nhex: 61ff62\ngoal\nenv\n");
    auto run = sessions->run("workflows/explore.prose", "look at \"src\"");
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->session_id.size(), 36u);
    EXPECT_EQ(run->resolved_file, (resources / "prose-library/workflows/explore.prose").string());
    auto all = finish(run->session_id);
    EXPECT_EQ(all.status, "complete");
    EXPECT_TRUE(all.finished);
    auto out = lines_of(all, "stdout");
    // An assert, since the checks below index up to 6 and would read past the end of a shorter
    // list.
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out[0], "one");
    EXPECT_EQ(out[1], "two");
    // The literal is cut before the b because a hex escape would otherwise take that letter as
    // another digit.
    EXPECT_EQ(out[2], "a\xEF\xBF\xBD" "b"); // repaired, not dropped
    // The quotes of the user's input are escaped, so they don't end the goal string early.
    EXPECT_EQ(out[3], "input goal: \"look at \\\"src\\\"\"");
    EXPECT_EQ(out[4], "DIDIDEZA_CONFIG_PATH=" + (home / ".quorvane/chat.json").string());
    EXPECT_EQ(out[5], "DIDIDEZA_STATE_DIR=" + (home / ".quorvane").string());
    EXPECT_EQ(out[6], "DIDIDEZA_NO_PLUGINS=<unset>");
    // Known error text is put in plain words, unknown text is kept behind a general opening, and a
    // blank line stays as an empty chunk.
    EXPECT_EQ(lines_of(all, "stderr"), (std::vector<std::string> { "Couldn't find a file the workflow needed.", "",
                                                                   "Something went wrong: Permission Denied" }));
    EXPECT_EQ(lines_of(all, "system"), std::vector<std::string> { "Workflow finished." });
    // One numbering from 1 runs through all three streams, so a gap would mean a lost chunk.
    for (size_t i = 0; i < all.chunks.size(); ++i)
        EXPECT_EQ(all.chunks[i].seq, i + 1);
    // Has to come before the lock below, which would block the helper's own.
    EXPECT_EQ(statuses(), std::vector<std::string> { "complete" });
    std::lock_guard lock(events_mutex);
    size_t chunk_events = 0;
    for (auto& [name, payload] : events)
        if (name == "prose:chunk") {
            ++chunk_events;
            EXPECT_EQ(payload["session_id"], run->session_id);
        }
    // What was polled was also sent as events, one for each chunk.
    EXPECT_EQ(chunk_events, all.chunks.size());
}

TEST_F(ProseRuns, FailingExitsAndCrashesEndInError)
{
    // A child that exits by itself gives its own code, here 3. One that crashes has no exit code
    // and is reported as -1.
    struct Case {
        std::string body, closing;
    };
    for (const auto& c : std::vector<Case> { { "say: a\nexit: 3\n", "Workflow finished with a problem (exit code 3)." },
                                             { "say: a\nsleep: 100\ncrash\n", "Workflow finished with a problem (exit code -1)." } }) {
        library("workflows/bad.prose", c.body);
        auto run = sessions->run("workflows/bad.prose", std::nullopt);
        ASSERT_TRUE(run);
        auto all = finish(run->session_id);
        EXPECT_EQ(all.status, "error") << c.body;
        EXPECT_EQ(lines_of(all, "system"), std::vector<std::string> { c.closing });
    }
}

TEST_F(ProseRuns, KillEndsARunThatNeverEndsWithItsGroup)
{
    // `child` starts a further process and prints its pid, so the test can see whether the cancel
    // reaches beyond the gateway itself.
    library("workflows/hang.prose", "child\nsay: started\nhang\n");
    auto run = sessions->run("workflows/hang.prose", std::nullopt);
    ASSERT_TRUE(run);
    ProsePollResult seen;
    ASSERT_TRUE(testing::eventually([&] {
        // Polls from 0 each time, so `seen` is replaced by the whole output instead of growing.
        // The second line is `started`, after which the script just hangs.
        seen = *sessions->poll(run->session_id, 0);
        return lines_of(seen, "stdout").size() == 2;
    }, 10s));
    EXPECT_EQ(seen.status, "running");
    EXPECT_FALSE(seen.finished);
    // The line reads like `child 4321`: dropping the first six characters leaves the number.
    pid_t grandchild = std::stoi(lines_of(seen, "stdout")[0].substr(6));
    sessions->kill(run->session_id);
    // A second kill must change nothing: the checks below expect one closing chunk and one status
    // event.
    sessions->kill(run->session_id);
    // No waiting here: the cancelled state has to be visible as soon as kill returns. The
    // grandchild's end is allowed to take a little longer.
    auto after = sessions->poll(run->session_id, 0);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, "killed");
    EXPECT_TRUE(after->finished);
    EXPECT_EQ(lines_of(*after, "system"), std::vector<std::string> { "Workflow cancelled." });
    EXPECT_TRUE(testing::eventually([&] { return !testing::pid_alive(grandchild); }));
    std::this_thread::sleep_for(200ms); // the output's end must not undo the cancel
    EXPECT_EQ(sessions->poll(run->session_id, 0)->status, "killed");
    EXPECT_EQ(statuses(), std::vector<std::string> { "killed" });
    // Killing an unknown id does nothing, while polling one is an error.
    sessions->kill("never-started");
    EXPECT_EQ(sessions->poll("never-started", 0).error().message, "That workflow has finished. Open it from the Workflow Center.");
}

TEST_F(ProseRuns, PollKeepsTheNewest5000)
{
    library("workflows/many.prose", "lines: 6000\n");
    auto run = sessions->run("workflows/many.prose", std::nullopt);
    ASSERT_TRUE(run);
    ASSERT_TRUE(testing::eventually([&] { return sessions->poll(run->session_id, 0)->finished; }, 20s));
    // The closing system chunk is part of the expected count, and the pause gives it time to
    // arrive after the run shows as finished.
    std::this_thread::sleep_for(100ms);
    auto all = sessions->poll(run->session_id, 0);
    ASSERT_EQ(all->chunks.size(), 5000u);
    uint64_t last = all->chunks.back().seq;
    // 6000 lines and the closing chunk make 6001. With 5000 kept, the oldest one left is 6001 -
    // 4999 = 1002, so numbers 1 to 1001 were dropped and the rest kept theirs.
    EXPECT_EQ(last, 6001u);
    EXPECT_EQ(all->chunks.front().seq, last - 4999);
    // A poll from the newest number has nothing further to give, which is an empty answer and not
    // an error.
    EXPECT_TRUE(sessions->poll(run->session_id, last)->chunks.empty());
}

TEST_F(ProseRuns, MissingRuntimeFiles)
{
    library("workflows/x.prose", "say: x\n");
    stdfs::remove(resources / "quorvane-gateway.mjs");
    EXPECT_EQ(sessions->run("workflows/x.prose", std::nullopt).error().message,
              "Could not find the DidiDeza runtime. Please reinstall Quorvane.");
    // Now both files are missing and the message is about node, which shows that node is looked
    // for before the gateway script.
    stdfs::remove(resources / "node");
    EXPECT_EQ(sessions->run("workflows/x.prose", std::nullopt).error().message,
              "Could not find the bundled runtime. Please reinstall Quorvane.");
}

TEST_F(ProseRuns, CompileReports)
{
    // The exit code decides the result: with 0 the error output becomes warnings, otherwise
    // errors. The text is trimmed and put in plain words, and blank output after a warning or a
    // failing exit still leaves one empty entry.
    struct Case {
        std::string body;
        bool ok;
        std::vector<std::string> errors, warnings;
    };
    for (const auto& c : std::vector<Case> {
             { "compile-exit: 1\n", false, { "" }, {} },
             { "compile-warn:    \n", true, {}, { "" } },
             { "say: nothing\n", true, {}, {} },
             { "compile-warn: SyntaxError at 3\ncompile-exit: 2\n", false, { "The workflow file has a problem with its syntax." }, {} },
             { "compile-warn:  careful \n", true, {}, { "careful" } },
         }) {
        library("workflows/c.prose", c.body);
        auto r = prose_compile("workflows/c.prose");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->ok, c.ok) << c.body;
        EXPECT_EQ(r->errors, c.errors) << c.body;
        EXPECT_EQ(r->warnings, c.warnings) << c.body;
    }
    library("workflows/c.prose", "compile-hang\n");
    auto t0 = std::chrono::steady_clock::now();
    // Running out of time is a result with `ok` false, not a failed call. The bound of 5 s shows
    // that the 500 ms limit was what ended it.
    auto hung = prose_compile("workflows/c.prose", 500ms);
    ASSERT_TRUE(hung);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(hung->ok);
    EXPECT_EQ(hung->errors, std::vector<std::string> { "The workflow took too long. You can try again or simplify it." });
    // Without node the compiler can't be started at all, and that does fail the call, with the
    // system's own reason.
    stdfs::remove(resources / "node");
    EXPECT_EQ(prose_compile("workflows/c.prose").error().message, "Couldn't compile: No such file or directory");
}

TEST_F(ProseRuns, EndAllStopsEveryRun)
{
    library("workflows/hang.prose", "child\nhang\n");
    std::vector<pid_t> children;
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto run = sessions->run("workflows/hang.prose", std::nullopt);
        ASSERT_TRUE(run);
        ids.push_back(run->session_id);
    }
    // Both runs were started before either is waited for, so end_all meets two live groups.
    for (auto& id : ids) {
        ProsePollResult seen;
        ASSERT_TRUE(testing::eventually([&] {
            seen = *sessions->poll(id, 0);
            return !seen.chunks.empty();
        }, 10s));
        // The first chunk is the `child <pid>` line, cut as in the kill test.
        children.push_back(std::stoi(seen.chunks[0].data.substr(6)));
    }
    sessions->end_all();
    for (pid_t c : children)
        EXPECT_TRUE(testing::eventually([&] { return !testing::pid_alive(c); })) << c;
}

TEST(ProseCatalogue, TwelveEntriesInTwoKinds)
{
    const auto& all = prose_examples();
    ASSERT_EQ(all.size(), 12u);
    std::set<std::string> files;
    for (size_t i = 0; i < all.size(); ++i) {
        // The list is ordered by kind: indexes 0 to 5 are workflows and 6 to 11 specialists.
        // Adding or moving an entry changes these bounds.
        EXPECT_EQ(all[i].kind, i < 6 ? "workflow" : "specialist");
        EXPECT_EQ(all[i].specialists.size(), i < 6 ? 1u : 0u);
        if (i >= 6) {
            EXPECT_EQ(all[i].parallel_count, 1u);
            EXPECT_TRUE(all[i].name.starts_with("@"));
        }
        EXPECT_TRUE(all[i].file.ends_with(".prose"));
        EXPECT_FALSE(stdfs::path(all[i].file).is_absolute());
        files.insert(all[i].file);
    }
    // The set drops duplicates, so twelve paths left means that no two entries share a file.
    EXPECT_EQ(files.size(), 12u);
    // Compared as text, so the order of the fields is fixed along with their values. It also shows
    // that parallel_count, here 3, is not the length of `specialists`, here 1.
    OrderedJson first = all[1];
    EXPECT_EQ(dump_compact(first), R"({"name":"Code Review","description":"Three specialists look at the same files for bugs, )"
                                   R"(performance, and clarity.","kind":"workflow","file":"workflows/code-review.prose",)"
                                   R"("specialists":["@reviewer"],"parallel_count":3})");
    // The space around the text is removed before it is matched, and blank text stays empty
    // instead of getting the general opening.
    EXPECT_EQ(translate_stderr_to_plain_english("  request timed out  "), "The workflow took too long. You can try again or simplify it.");
    EXPECT_EQ(translate_stderr_to_plain_english("EACCES"), "The workflow didn't have permission to read or write something.");
    EXPECT_EQ(translate_stderr_to_plain_english(" \n "), "");
}

} // namespace
} // namespace qv::prose_host
