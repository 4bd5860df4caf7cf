// The calendar commands through the program's dispatcher against the fake cloud.

#include <gtest/gtest.h>

#include "application/wiring.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "shell/headless_shell.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv {
namespace {

using qv::testing::FakeCloud;
using qv::testing::Reply;

// Runs each command the way a page would, through the shell, the program and the client to the
// fake cloud. program is declared last and so destroyed first, while the shell it refers to still
// exists.
class CalendarCommands : public ::testing::Test {
protected:
    testing::TempHome home;
    FakeCloud cloud;
    shell::HeadlessShell shell;
    std::unique_ptr<application::Program> program;

    void SetUp() override
    {
        // Values from the surrounding environment could sign the program in or send it to another
        // address, so they are cleared before it is built.
        for (auto name : { "VORA_API_KEY", "VORA_URL", "BRENMOOR_VORA_URL" })
            env::unset(name);
        env::set("VORA_BASE", cloud.base_url());
        ::testing::internal::CaptureStderr();
        // Credentials are kept in memory, so the tests neither read nor change a store of the
        // machine they run on.
        program = std::make_unique<application::Program>(shell, std::make_shared<credential_store::MemoryStore>());
        (void)::testing::internal::GetCapturedStderr();
    }
    void TearDown() override
    {
        // Takes the handler out of the shell while the program is still alive; only afterwards are
        // the members destroyed.
        shell.set_command_handler({});
        env::unset("VORA_BASE");
        env::unset("VORA_API_KEY");
    }
    std::string call(const std::string& command, Json args = Json::object())
    {
        auto o = shell.invoke("main", shell.app_page_url(), command, std::move(args)).get();
        // An error may be a plain string or a JSON value. Strings are shown without quotes, so the
        // expected texts can be written as the user reads them.
        return o ? dump_compact(OrderedJson(*o)) : "error: " + (o.error().is_string() ? o.error().get<std::string>() : o.error().dump());
    }
};

const Json EVENT = { { "title", "T" }, { "start_at", "2026-01-01T09:00:00" }, { "end_at", "2026-01-01T10:00:00" } };

TEST_F(CalendarCommands, SignedOutSendsNothing)
{
    // All seven commands get arguments that can be read, so the missing login is the only reason
    // left for them to fail.
    const std::pair<std::string, Json> all[] = {
        { "qv_calendar_list_events", { { "start", "a" }, { "end", "b" } } },
        { "qv_calendar_create_event", { { "event", EVENT } } },
        { "qv_calendar_update_event", { { "eventId", 1 }, { "event", EVENT } } },
        { "qv_calendar_delete_event", { { "eventId", 1 } } },
        { "qv_calendar_find_free_slot", { { "request", { { "window_start", "a" }, { "window_end", "b" } } } } },
        { "qv_calendar_list_calendars", Json::object() },
        { "qv_calendar_list_categories", Json::object() },
    };
    for (const auto& [command, args] : all)
        EXPECT_EQ(call(command, args), "error: not logged in") << command;
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CalendarCommands, RequestsAndAnswers)
{
    // The key is set after the program was built and still counts, so it is looked up when a
    // command runs. The spaces around it have to be trimmed: the header below is "Bearer tok".
    env::set("VORA_API_KEY", " tok ");
    cloud.add_calendar_event({ { "title", "<b>x</b>" }, { "calendar_id", 12 } });
    // A null calendarId means no filter, so this query ends after window_end, while the call with
    // 12 adds calendar_id.
    auto listed = call("qv_calendar_list_events", { { "start", "2026-01-01T00:00:00" }, { "end", "2026-02-01T00:00:00" }, { "calendarId", nullptr } });
    EXPECT_NE(listed.find(R"("title":"<b>x</b>")"), std::string::npos) << listed;
    call("qv_calendar_list_events", { { "start", "a" }, { "end", "b" }, { "calendarId", 12 } });
    auto lists = cloud.requests("GET", "/v1/calendars/events");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].query, "window_start=2026-01-01T00%3A00%3A00&window_end=2026-02-01T00%3A00%3A00");
    EXPECT_TRUE(lists[1].query.ends_with("&calendar_id=12"));
    EXPECT_EQ(lists[0].header("authorization"), "Bearer tok");

    // The missing title is found while the arguments are read, so the command fails before
    // anything is sent, as the count of 0 confirms.
    EXPECT_EQ(call("qv_calendar_create_event", { { "event", { { "start_at", "s" }, { "end_at", "e" } } } }),
              "error: invalid args `event` for command `qv_calendar_create_event`: missing field `title`");
    EXPECT_EQ(cloud.count("POST", "/v1/calendars/events"), 0u);
    auto created = call("qv_calendar_create_event", { { "event", EVENT } });
    // The new event is expected under id 2, since one event was added to the cloud above.
    EXPECT_TRUE(created.starts_with(R"({"id":2,"title":"T")")) << created;
    EXPECT_TRUE(call("qv_calendar_update_event", { { "eventId", 2 }, { "event", EVENT } }).starts_with(R"({"id":2,)"));
    // The body equals the event as the page sent it, with no extra keys for the fields left out.
    EXPECT_EQ(cloud.requests("PATCH", "/v1/calendars/events/2").at(0).json(), EVENT);
    EXPECT_EQ(call("qv_calendar_delete_event", { { "eventId", 2 } }), "null");
    EXPECT_EQ(call("qv_calendar_list_calendars"), "[]");

    cloud.on("GET", "/v1/calendars/categories", Reply::json(401, { { "detail", "expired" } }));
    EXPECT_EQ(call("qv_calendar_list_categories"),
              "error: VORA_AUTH_REJECTED: " + cloud.base_url() + "/v1/calendars/categories: expired");
}

} // namespace
} // namespace qv
