/*
 * Checks the JSON text of the task records, which are built in memory without any file. Whole
 * strings are compared where key order and explicit nulls matter, and parsed fields where only
 * grouping does.
 */
#include "tasks/task_records.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace qv::tasks {
namespace {

using qv::testing::record_text;

// Only the id, name and date vary; the last field, updated_at, stays empty and so shows as null.
TaskSummary task(std::optional<std::string> id, std::string name, std::string date)
{
    return TaskSummary { std::move(id), std::move(name), "", "medium", false, std::move(date), std::nullopt };
}

TEST(Records, TasksPageGroupsByDateInStoredOrder)
{
    EXPECT_EQ(record_text(make_tasks_page({}, false, std::nullopt)), R"({"tasks":[],"by_date":{},"has_token":false,"last_sync":null})");

    // The later date comes first in the input: by_date must still begin with 2026-01-01, while
    // "second" stays ahead of "third" within 2026-02-01.
    auto page = make_tasks_page({ task("b", "second", "2026-02-01"), task(std::nullopt, "first", "2026-01-01"),
                                  task("c", "third", "2026-02-01") },
                                true, "2026-01-05T10:00:00Z");
    OrderedJson json;
    to_json(json, page);
    // A task without a local id keeps the key, as null.
    EXPECT_EQ(dump_compact(json["tasks"][1]),
              R"({"local_id":null,"name":"first","description":"","priority":"medium","completed":false,"date":"2026-01-01","updated_at":null})");
    ASSERT_EQ(json["by_date"].size(), 2u);
    EXPECT_EQ(json["by_date"].begin().key(), "2026-01-01");
    EXPECT_EQ(json["by_date"]["2026-02-01"][0]["name"], "second");
    EXPECT_EQ(json["by_date"]["2026-02-01"][1]["name"], "third");
    EXPECT_EQ(json["last_sync"], "2026-01-05T10:00:00Z");
}

TEST(Records, TaskCommandErrorKeepsItsKeyOrder)
{
    // Comparing text, not parsed objects, is what pins "code" before "message".
    EXPECT_EQ(record_text(TaskCommandError { "list_failed", "could not list" }), R"({"code":"list_failed","message":"could not list"})");
}

} // namespace
} // namespace qv::tasks
