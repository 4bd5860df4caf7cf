/*
 * Drives the task commands against a real tasks.json in a temporary folder and checks both the
 * returned records and the file. The fixture gives each test its own folder, and no file exists
 * until a command writes one. Most tests add tasks through add(), then read the result back
 * through tasks_page(). The failure tests pin exact codes and messages, and compare the file's
 * text where a refused or empty edit must not touch it.
 */
#include "tasks/task_commands.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/temp_home.h"

namespace qv::tasks {
namespace {

namespace stdfs = std::filesystem;

class TaskCommands : public ::testing::Test {
protected:
    // Declared before path, whose initializer uses it. The "tasks" subfolder is not created here,
    // so the first save has to make it.
    testing::TempDir dir;
    stdfs::path path = dir / "tasks" / "tasks.json";

    // A failed add is reported and gives a blank summary, so the calling test goes on to its own
    // checks.
    TaskSummary add(std::string name, std::optional<std::string> date = "2024-05-01", std::optional<std::string> priority = {})
    {
        auto r = task_add(path, AddTaskArgs { std::move(name), {}, std::move(priority), std::move(date) }, qv::system_clock());
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r.value_or(TaskSummary {});
    }
    std::string file() { return fs::read_file(path).value_or("<none>"); }
};

TEST_F(TaskCommands, PageWithoutFileIsEmptyAndCreatesNothing)
{
    auto page = tasks_page(path, false, qv::system_clock());
    ASSERT_TRUE(page);
    OrderedJson j;
    to_json(j, *page);
    EXPECT_EQ(dump_compact(j), R"({"tasks":[],"by_date":{},"has_token":false,"last_sync":null})");
    // Reading must not even create the folder.
    EXPECT_FALSE(stdfs::exists(path.parent_path()));
}

TEST_F(TaskCommands, PageGroupsByDateInFileOrder)
{
    // The dates are out of order on purpose: tasks stay in file order (a, b, c), while the groups
    // are sorted by date, so b's 2024-05-01 comes first.
    auto a = add("a", "2024-05-02");
    auto b = add("b", "2024-05-01");
    auto c = add("c", "2024-05-02");
    ASSERT_TRUE(save_sync_state_for(path, SyncState { "2026-01-01T00:00:00+00:00" }));
    auto page = tasks_page(path, true, qv::system_clock());
    ASSERT_TRUE(page);
    ASSERT_EQ(page->tasks.size(), 3u);
    EXPECT_EQ(page->tasks[0].name, "a");
    ASSERT_EQ(page->by_date.size(), 2u);
    EXPECT_EQ(page->by_date.begin()->first, "2024-05-01");
    ASSERT_EQ(page->by_date["2024-05-02"].size(), 2u);
    EXPECT_EQ(page->by_date["2024-05-02"][1].name, "c");
    EXPECT_EQ(page->last_sync, "2026-01-01T00:00:00+00:00");
    EXPECT_TRUE(page->has_token);
}

TEST_F(TaskCommands, AddDatesAndPriorities)
{
    struct Case {
        std::optional<std::string> date, priority;
        std::string want_date, want_priority;
    };
    // An absent or empty date becomes today, and "2024-5-3" is accepted and kept unpadded.
    // Priorities ignore case, and the unknown "urgent" falls back to medium instead of failing.
    for (const auto& c : std::vector<Case> { { std::nullopt, std::nullopt, local_today(qv::system_clock()), "medium" },
                                             { "", "HIGH", local_today(qv::system_clock()), "high" },
                                             { "2024-5-3", "urgent", "2024-5-3", "medium" },
                                             { "2024-05-03", "low", "2024-05-03", "low" } }) {
        auto t = add("  name kept  ", c.date, c.priority);
        EXPECT_EQ(t.date, c.want_date);
        EXPECT_EQ(t.priority, c.want_priority);
        EXPECT_EQ(t.name, "  name kept  ");
        EXPECT_EQ(t.description, "");
        ASSERT_TRUE(t.local_id);
        EXPECT_FALSE(t.completed);
    }
    // Month 13 is refused before anything is written, so the file must stay the same byte for
    // byte.
    auto before = file();
    auto bad = task_add(path, AddTaskArgs { "x", {}, {}, "2024-13-01" }, qv::system_clock());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "invalid_date");
    EXPECT_EQ(bad.error().message, "invalid date '2024-13-01', expected YYYY-MM-DD");
    EXPECT_EQ(file(), before);
}

TEST_F(TaskCommands, UpdateAndDone)
{
    auto t = add("a", "2024-05-01", "high");
    ASSERT_TRUE(task_done(path, *t.local_id, true, qv::system_clock()));
    // Empty optionals mean "leave as it is": the high priority and the completed mark set above
    // both survive.
    auto kept = task_update(path, UpdateTaskArgs { *t.local_id, {}, {}, {}, {}, {} }, qv::system_clock());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->priority, "high");
    EXPECT_TRUE(kept->completed);
    // A given value replaces the old one, even when empty: "" clears the date here, while in an
    // add it means today. "urgent" turns high into medium, not back to high.
    auto changed = task_update(path, UpdateTaskArgs { *t.local_id, "b", "d", "urgent", "", {} }, qv::system_clock());
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->priority, "medium");
    EXPECT_EQ(changed->date, "");
    EXPECT_EQ(changed->name, "b");
    EXPECT_EQ(tasks_page(path, false, qv::system_clock())->tasks[0].description, "d");
    // Both commands answer an unknown id with the same error.
    for (auto r : { task_update(path, UpdateTaskArgs { "nope" }, qv::system_clock()), task_done(path, "nope", false, qv::system_clock()) }) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "not_found");
        EXPECT_EQ(r.error().message, "no task with local_id 'nope'");
    }
}

TEST_F(TaskCommands, DeleteRemovesEveryMatchAndOnlyThen)
{
    // Two tasks share an id and the third has none: the delete must take both matches and must not
    // take the task without an id for a match.
    TaskList list { Task::make("a", "", Priority::Low, "d", qv::system_clock()), Task::make("b", "", Priority::Low, "d", qv::system_clock()), Task {} };
    list[1].local_id = list[0].local_id;
    list[2].name = "no id";
    ASSERT_TRUE(save_tasks(path, list));
    auto before = fs::read_file(path).value();
    // An id that matches nothing is a success holding false, not an error, and the file is not
    // rewritten.
    EXPECT_EQ(task_delete(path, "other", qv::system_clock()), false);
    EXPECT_EQ(file(), before);
    EXPECT_EQ(task_delete(path, *list[0].local_id, qv::system_clock()), true);
    auto page = tasks_page(path, false, qv::system_clock());
    ASSERT_EQ(page->tasks.size(), 1u);
    EXPECT_EQ(page->tasks[0].name, "no id");
}

TEST_F(TaskCommands, LoadAndSaveFailuresCarryTheirCodes)
{
    stdfs::create_directories(path.parent_path());
    {
        // The inner block closes the stream, so the text is on disk before the page is read.
        std::ofstream(path) << "{";
    }
    auto page = tasks_page(path, false, qv::system_clock());
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code, "load_failed");
    // rfind from position 0 tests for a prefix, leaving the parser's own wording after the path
    // open.
    EXPECT_EQ(page.error().message.rfind("Failed to parse " + path.string(), 0), 0u);

    // A regular file stands where the parent folder should be, so the folder cannot be created.
    auto blocked = dir / "file" / "tasks.json";
    {
        std::ofstream(dir / "file") << "x";
    }
    auto add = task_add(blocked, AddTaskArgs { "x" }, qv::system_clock());
    ASSERT_FALSE(add);
    // Nothing readable at the path is an empty list; the write then fails on the parent.
    EXPECT_EQ(add.error().code, "save_failed");
    EXPECT_EQ(add.error().message, "creating parent dir " + (dir / "file").string());
}

// Edits from many threads at once: the lock keeps every one.
TEST_F(TaskCommands, ConcurrentEditsAllSurvive)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each add reads, extends and writes the whole file, so an unlocked overlap would lose
            // tasks. 8 threads with 25 adds each must leave 200.
            for (int i = 0; i < 25; ++i)
                (void)task_add(path, AddTaskArgs { fmt::format("{}-{}", t, i), {}, {}, "2024-01-01" }, qv::system_clock());
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(tasks_page(path, false, qv::system_clock())->tasks.size(), 200u);
}

} // namespace
} // namespace qv::tasks
