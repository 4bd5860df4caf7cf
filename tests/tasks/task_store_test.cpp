/*
 * Checks how the task file is read, converted, written and found on disk. A read first tries the
 * current layout strictly, leaving the file alone; text that fails this goes through a conversion
 * of older shapes, which rewrites the file, and only if that fails too is an error returned. The
 * tests tell the two paths apart by whether the file's text changed and updated_at was filled in.
 * Further tests cover the exact written text, the sync state beside the file, the data folder, and
 * writers killed in the middle of a save.
 */
#include "tasks/task_store.h"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "support/temp_home.h"
#include "tasks/task_records.h"

namespace qv::tasks {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

void write(const stdfs::path& p, std::string_view text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// The placeholder makes a failed read show up as a mismatch in the comparing test.
std::string read(const stdfs::path& p) { return fs::read_file(p).value_or("<unreadable>"); }

TEST(TaskStore, MissingOrBlankFileReadsEmptyAndIsNotWritten)
{
    TempDir dir;
    auto path = dir / "sub" / "tasks.json";
    auto none = load_tasks(path, qv::system_clock());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(stdfs::exists(path.parent_path()));
    stdfs::create_directories(path.parent_path());
    // A file of white space counts as an empty list, not as a parse error, and must not be tidied
    // up by the read.
    write(path, " \n\t ");
    ASSERT_TRUE(load_tasks(path, qv::system_clock()));
    EXPECT_EQ(read(path), " \n\t ");
}

TEST(TaskStore, RoundTripKeepsOrderAndAbsentKeys)
{
    TempDir dir;
    auto path = dir / "a" / "b" / "tasks.json";
    // The second task is bare: it has no id and no time stamp, and the strict read must not invent
    // them.
    TaskList list { Task::make("one", "d", Priority::High, "2024-05-01", qv::system_clock()), Task {} };
    list[1].name = "bare";
    list[1].date = "x";
    ASSERT_TRUE(save_tasks(path, list));
    // The text is indented and has no final newline; an empty list is just "[]".
    EXPECT_EQ(read(path).substr(0, 2), "[\n");
    EXPECT_NE(read(path).back(), '\n');
    EXPECT_EQ(read(path).find("\"local_id\"", read(path).find("bare")), std::string::npos);
    auto back = load_tasks(path, qv::system_clock());
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].local_id, list[0].local_id);
    EXPECT_EQ((*back)[0].priority, Priority::High);
    EXPECT_FALSE((*back)[1].local_id);
    EXPECT_FALSE((*back)[1].updated_at);
    ASSERT_TRUE(save_tasks(path, {}));
    EXPECT_EQ(read(path), "[]");
}

TEST(TaskStore, NowForm)
{
    auto now = now_iso8601(qv::system_clock());
    // 19 characters of date and time plus 6 of "+00:00" make 25, so there are no fractions of a
    // second.
    EXPECT_EQ(now.size(), 25u);
    EXPECT_EQ(now.substr(19), "+00:00");
}

TEST(TaskStore, CalendarDates)
{
    // 2024 is a leap year, 2023 is not. Unpadded numbers pass, but anything after the day, other
    // separators or a missing day do not.
    for (const char* ok : { "2024-05-03", "2024-02-29", "2024-5-3" })
        EXPECT_TRUE(is_calendar_date(ok)) << ok;
    for (const char* bad : { "2024-02-30", "2023-02-29", "2024-13-01", "2024-05-03T10:00", "", "2024/05/03", "2024-05-" })
        EXPECT_FALSE(is_calendar_date(bad)) << bad;
}

TEST(TaskStore, LegacyConversion)
{
    // The numeric id becomes the text "7". The description's first line is empty, so the name
    // comes from "time", and the date is that value's day part.
    auto t = migrate_legacy_task(Json::parse(R"({"id":7,"time":"2024-05-03 09:30","description":"\nsecond"})"), qv::system_clock());
    EXPECT_EQ(t.local_id, "7");
    EXPECT_EQ(t.name, "2024-05-03 09:30");
    EXPECT_EQ(t.description, "\nsecond");
    EXPECT_EQ(t.date, "2024-05-03");
    EXPECT_EQ(t.priority, Priority::Medium);
    EXPECT_FALSE(t.completed);
    EXPECT_TRUE(t.updated_at);

    // The name is the description's first line, trimmed, with the \r of a Windows line end gone
    // too.
    auto milk = migrate_legacy_task(Json::parse(R"({"description":"  buy milk  \r\nmore"})"), qv::system_clock());
    EXPECT_EQ(milk.name, "buy milk");
    // Values that are not objects still become a task, with today's date and a generated id of 36
    // characters, so no entry is dropped.
    for (const char* bare : { "5", "\"text\"", "null", "[1]" }) {
        auto u = migrate_legacy_task(Json::parse(bare), qv::system_clock());
        EXPECT_EQ(u.name, "Untitled task") << bare;
        EXPECT_EQ(u.date, local_today(qv::system_clock()));
        ASSERT_TRUE(u.local_id);
        EXPECT_EQ(u.local_id->size(), 36u);
    }
    // Keys that are present win even when empty: "" is kept over "x" as id, and as the name. The
    // number 1 is not taken for true, and the impossible 30 February gives way to the day in
    // "time".
    auto kept = migrate_legacy_task(Json::parse(R"({"local_id":"","id":"x","name":"","priority":"HIGH","completed":1,
                                                    "date":"2024-02-30","time":"2024-06-01"})"), qv::system_clock());
    EXPECT_EQ(kept.local_id, "");
    EXPECT_EQ(kept.name, "");
    EXPECT_EQ(kept.priority, Priority::High);
    EXPECT_FALSE(kept.completed);
    EXPECT_EQ(kept.date, "2024-06-01");
    // "date" may not carry a time of day, and "2024-05-0x" is no date either, so both are passed
    // over for today.
    auto fallback = migrate_legacy_task(Json::parse(R"({"id":"s","date":"2024-05-03T10:00","time":"2024-05-0x"})"), qv::system_clock());
    EXPECT_EQ(fallback.local_id, "s");
    EXPECT_EQ(fallback.date, local_today(qv::system_clock()));
}

// Each broken file: what the read answers, and which names it keeps.
TEST(TaskStore, BrokenFiles)
{
    // Valid in the current layout, so any failure or conversion below comes from what is put
    // beside it.
    const std::string good = R"({"local_id":"a","name":"keep","description":"","priority":"low","completed":false,"date":"2024-01-01"})";
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        std::vector<std::string> names; // when ok
        std::string error_prefix;       // when not
    };
    // The conversion works entry by entry: a name of 5 becomes "Untitled task" while its neighbour
    // "keep" survives. Text that is cut off, is not an array at the top or is not UTF-8 fails as a
    // whole. For a key given twice the last value wins, so "d" then "e" reads as "e".
    std::vector<Case> cases {
        { "empty", "", true, {}, "" },
        { "truncated", "[" + good + ",{\"name\":", false, {}, "Failed to parse " },
        { "top-level object", good, false, {}, "Failed to parse " },
        { "wrong type in one task", "[" + good + R"(,{"name":5,"priority":"low","completed":false,"date":"2024-01-01"}])", true,
          { "keep", "Untitled task" }, "" },
        { "capital priority", "[" + good + R"(,{"name":"b","priority":"High","completed":true,"date":"2024-01-02"}])", true,
          { "keep", "b" }, "" },
        { "missing completed", R"([{"name":"c","priority":"low","date":"2024-01-01"}])", true, { "c" }, "" },
        { "legacy shape", R"([{"id":3,"description":"walk dog\nlater","time":"2023-12-24 10:00"},"loose"])", true,
          { "walk dog", "Untitled task" }, "" },
        { "duplicate key", R"([{"name":"d","name":"e","priority":"low","completed":false,"date":"2024-01-01"}])", true, { "e" }, "" },
        { "invalid utf-8", "[" + good + ",\"\xff\xfe\"]", false, {}, "Failed to read " },
        { "64-bit overflow", "[" + good + R"(,{"id":99999999999999999999999,"name":"big","completed":18446744073709551616}])", true,
          { "keep", "big" }, "" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "tasks.json";
        write(path, c.text);
        auto r = load_tasks(path, qv::system_clock());
        ASSERT_EQ(bool(r), c.ok) << c.what << ": " << (r ? "" : r.error().message);
        if (!c.ok) {
            EXPECT_EQ(r.error().message.rfind(c.error_prefix + path.string(), 0), 0u) << c.what << ": " << r.error().message;
            // A file that cannot be read must stay byte for byte, so its contents are not lost.
            EXPECT_EQ(read(path), c.text) << c.what;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& t : *r)
            names.push_back(t.name);
        EXPECT_EQ(names, c.names) << c.what;
        for (const auto& t : *r)
            EXPECT_TRUE(t.local_id) << c.what;
        // A converted file is rewritten in the current layout and now reads strictly.
        auto again = load_tasks(path, qv::system_clock());
        ASSERT_TRUE(again) << c.what;
        // Equal text shows that the first read saved its result: a second conversion would give
        // entries without an id a new one.
        EXPECT_EQ(render_tasks(*again), render_tasks(*r)) << c.what;
    }
}

// Which texts read strictly (the file left alone) and which are converted: a key given twice
// anywhere, also deep inside an ignored value, sends the file through the conversion.
TEST(TaskStore, StrictReadOrConversion)
{
    const std::string base = R"("priority":"low","completed":false,"date":"2024-01-01")";
    // Forty distinct keys test the search for repeats in a large object; one case below repeats
    // "k3" among them.
    std::string many_keys;
    for (int i = 0; i < 40; ++i)
        many_keys += fmt::format(R"("k{}":{},)", i, i);
    struct Case {
        const char* what;
        std::string text;
        bool strict;
    };
    // Strict cases may hold unknown keys and null for optional fields. The others break one rule
    // each: a repeated key at some depth, null or a wrong type in a known field, or a missing one.
    const Case cases[] = {
        { "ignored keys of every kind", R"([{"x":{"a":[1,{"b":null}],"c":"d"},"name":"n",)" + base + R"(,"y":[true,1.5,-0]}])", true },
        { "nulls where allowed", R"([{"local_id":null,"description":null,"updated_at":null,"name":"n",)" + base + "}]", true },
        { "forty ignored keys", "[{" + many_keys + R"("name":"n",)" + base + "}]", true },
        { "ignored key twice", R"([{"x":1,"name":"n",)" + base + R"(,"x":2}])", false },
        { "twice in an ignored object", R"([{"x":{"a":1,"a":1},"name":"n",)" + base + "}]", false },
        { "twice deep in an ignored array", R"([{"x":[[{"b":{"c":1,"c":2}}]],"name":"n",)" + base + "}]", false },
        { "twice among forty", "[{" + many_keys + R"("k3":0,"name":"n",)" + base + "}]", false },
        { "known key twice", R"([{"date":"2024-01-02","name":"n",)" + base + "}]", false },
        { "null name", R"([{"name":null,)" + base + "}]", false },
        { "number for a description", R"([{"description":1,"name":"n",)" + base + "}]", false },
        { "completed as a number", R"([{"name":"n","priority":"low","completed":0,"date":"2024-01-01"}])", false },
        { "date missing", R"([{"name":"n","priority":"low","completed":false}])", false },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "tasks.json";
        write(path, c.text);
        auto r = load_tasks(path, qv::system_clock());
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        ASSERT_EQ(r->size(), 1u) << c.what;
        // Two independent signs of the path taken: conversion rewrites the file, and it stamps
        // updated_at, which no text here supplies.
        EXPECT_EQ(read(path) == c.text, c.strict) << c.what;
        EXPECT_EQ(bool((*r)[0].updated_at), !c.strict) << c.what;
    }
    TempDir dir;
    // The raw literal passes the backslashes on, so the JSON reader decodes the escapes. The
    // strict read takes "d" as a date and "u" as a time stamp, without checking their form.
    write(dir / "tasks.json", R"([{"local_id":"i","name":"a\"b\u00e9\n","description":"\u0000","priority":"high","completed":true,)"
                              R"("date":"d","updated_at":"u"}])");
    auto r = load_tasks(dir / "tasks.json", qv::system_clock());
    ASSERT_TRUE(r && r->size() == 1);
    const Task& t = (*r)[0];
    EXPECT_EQ(t.local_id, "i");
    EXPECT_EQ(t.name, "a\"b\u00e9\n");
    EXPECT_EQ(t.description, std::string(1, '\0'));
    EXPECT_EQ(t.priority, Priority::High);
    EXPECT_TRUE(t.completed);
    EXPECT_EQ(t.date, "d");
    EXPECT_EQ(t.updated_at, "u");
}

// The file's text is the library's pretty dump of the list, also for texts that need escapes
// and for bytes that are not UTF-8 (replaced).
TEST(TaskStore, WrittenTextIsTheLibrarysDump)
{
    // Mixes short escapes, control bytes without one, DEL, which needs none, and characters of 2,
    // 3 and 4 UTF-8 bytes.
    TaskList list { Task::make("q\"b\\s/\x01\x1f\x7f\t\r\n\b\f", "\u00e9\u4e2d\U0001F600", Priority::Low, "2024-01-01", qv::system_clock()), Task {} };
    list[1].name = "bad \xff\xc3 utf-8";
    list[1].completed = true;
    // Sizes 0, 1 and 2 cover the empty form, a single element and the separator; the bytes that
    // are not UTF-8 come in only with the second task.
    for (size_t n : { size_t(0), size_t(1), size_t(2) }) {
        TaskList part(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
        OrderedJson tree = OrderedJson::array();
        for (const auto& t : part)
            tree.push_back(to_body(summary_of(t)));
        EXPECT_EQ(render_tasks(part), dump_pretty(tree)) << n;
    }
}

TEST(TaskStore, ParseErrorNamesTheStrictReadsComplaint)
{
    TempDir dir;
    auto path = dir / "tasks.json";
    write(path, "{}");
    auto r = load_tasks(path, qv::system_clock());
    ASSERT_FALSE(r);
    // Both attempts failed, but the message gives the strict read's reason and mentions the
    // conversion only in passing.
    EXPECT_EQ(r.error().message, "Failed to parse " + path.string() + ": invalid type: map, expected a sequence (and migration also failed)");
}

TEST(TaskStore, SyncStateBesideTheTaskFile)
{
    TempDir dir;
    auto path = dir / "t" / "tasks.json";
    EXPECT_EQ(sync_state_path_for(path), dir / "t" / "sync_state.json");
    // A bare file name keeps the state relative as well, while "/", which has no parent to stand
    // beside, falls back to the default data folder.
    EXPECT_EQ(sync_state_path_for("tasks.json"), stdfs::path("sync_state.json"));
    EXPECT_EQ(sync_state_path_for("/"), default_data_dir() / "sync_state.json");
    // A missing state file is a success with no last_sync; only a file that does not decode, like
    // the number below, is an error.
    auto none = load_sync_state_for(path);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->last_sync);
    ASSERT_TRUE(save_sync_state_for(path, SyncState { "2026-12-24T03:05:00+00:00" }));
    EXPECT_EQ(load_sync_state_for(path)->last_sync, "2026-12-24T03:05:00+00:00");
    write(dir / "t" / "sync_state.json", "{\"last_sync\":5}");
    auto bad = load_sync_state_for(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "decoding sync_state.json");
}

TEST(TaskStore, DataDirFollowsXdgThenHome)
{
    testing::TempHome home;
    env::set("XDG_DATA_HOME", (home / "xdg").string());
    EXPECT_EQ(default_data_dir(), home / "xdg" / "com.brenmoor.quorvane" / "tasks");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the path under
    // HOME is used.
    env::set("XDG_DATA_HOME", "relative");
    EXPECT_EQ(default_data_dir(), home / ".local" / "share" / "com.brenmoor.quorvane" / "tasks");
    env::unset("XDG_DATA_HOME");
}

// A writer killed at any moment never leaves a file that fails to parse.
TEST(TaskStore, KilledWriterLeavesAParseableFile)
{
    TempDir dir;
    auto path = dir / "tasks.json";
    TaskList list;
    // 2000 tasks with 64-character descriptions make each save long enough for a kill to land
    // inside it.
    for (int i = 0; i < 2000; ++i)
        list.push_back(Task::make(fmt::format("task {}", i), std::string(64, 'x'), Priority::Low, "2024-01-01", qv::system_clock()));
    // Saved once before the first fork, so a complete file exists even if a child dies before
    // finishing any save.
    ASSERT_TRUE(save_tasks(path, list));
    for (int round = 0; round < 200; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child loops until killed; it must never return into the test runner, or it would
            // run the remaining tests a second time.
            for (;;)
                (void)save_tasks(path, list);
        }
        // The delay shifts each round to hit different moments, from 500 to under 4500
        // microseconds: round 0 waits 500, round 1 waits 637, and round 30 wraps (4110 % 4000) to
        // 610.
        usleep(static_cast<useconds_t>(500 + (round * 137) % 4000));
        kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so nothing writes during the read, and no dead
        // child processes pile up over 200 rounds.
        waitpid(pid, &status, 0);
        auto back = load_tasks(path, qv::system_clock());
        ASSERT_TRUE(back) << "round " << round << ": " << back.error().message;
        // Parsing alone would not be enough, since an emptied file reads as a valid empty list.
        // Each save writes the same list, so the old and the new file both hold 2000 tasks.
        ASSERT_EQ(back->size(), list.size()) << "round " << round;
    }
}

} // namespace
} // namespace qv::tasks
