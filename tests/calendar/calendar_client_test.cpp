// The calendar records and the client's operations against the fake cloud.

#include "calendar/client.h"

#include <gtest/gtest.h>

#include "core/args.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"

namespace qv::calendar {
namespace {

// The calendar client under this base URL with this token.
qv::cloud::Client signed_in(const std::string& base, const std::string& jwt) { return qv::testing::fixed_client(base, jwt); }

using qv::testing::FakeCloud;
using qv::testing::Reply;

// The text has to be valid JSON, since value() is taken without a check. An error in the result
// therefore comes from reading the record, not from parsing.
Result<EventIn> event_from(std::string_view text)
{
    return read_record<EventIn>(parse_json(text).value());
}

TEST(CalendarRecords, EventInReadingAndBody)
{
    // The unknown key "colour" is ignored and a null agent_params counts as not given, so neither
    // shows up in the body.
    auto minimal = event_from(R"({"title":"T","start_at":"s","end_at":"e","colour":"red","agent_params":null})");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(dump_compact(to_body<Json>(*minimal)), R"({"end_at":"e","start_at":"s","title":"T"})");
    // Values such as false and -7 are given values, not missing ones. The body has to keep them,
    // or an update could not switch all_day or clear_agent off.
    auto full = event_from(R"({"title":"T","start_at":"s","end_at":"e","tz_name":"UTC","description":"d","location":"l",
        "all_day":false,"show_as":"busy","category_id":-7,"calendar_id":2,"reminder_minutes":5,"rrule":"r",
        "agent_task_id":9,"agent_enabled":true,"agent_params":{"a":[1,2]},"clear_agent":false})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(dump_compact(to_body<Json>(*full)),
              R"({"agent_enabled":true,"agent_params":{"a":[1,2]},"agent_task_id":9,"all_day":false,"calendar_id":2,)"
              R"("category_id":-7,"clear_agent":false,"description":"d","end_at":"e","location":"l","reminder_minutes":5,)"
              R"("rrule":"r","show_as":"busy","start_at":"s","title":"T","tz_name":"UTC"})");
    struct Case {
        std::string text;
        std::string error;
    };
    // With both title and start_at missing, title is the one reported. 9223372036854775808 is
    // 2^63, one more than a signed 64-bit integer holds, so it fails as a value, whereas 3.5
    // already fails as a type.
    const Case cases[] = {
        { R"({"title":"T","start_at":"s"})", "missing field `end_at`" },
        { R"({"end_at":"e"})", "missing field `title`" },
        { R"({"title":"T","start_at":"s","end_at":"e","category_id":3.5})", "invalid type" },
        { R"({"title":"T","start_at":"s","end_at":"e","category_id":9223372036854775808})", "invalid value" },
        { R"(5)", "invalid type: integer `5`, expected struct EventIn" },
    };
    for (const auto& c : cases) {
        auto r = event_from(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
}

TEST(CalendarRecords, AnswersWithDefaults)
{
    OrderedJson out;
    // An empty object is enough for an event from the service: every field has a default, and all
    // 19 keys are written out, those without a value as null.
    to_json(out, read_record<EventOut>(Json::object()).value());
    EXPECT_EQ(out.size(), 19u);
    EXPECT_EQ(dump_compact(out["agent_params"]), "null");
    // Starts again from an empty value, so the compared text can hold only the next record's keys.
    out = OrderedJson();
    to_json(out, read_record<CalendarOut>(parse_json(R"({"id":1,"name":"n"})").value()).value());
    EXPECT_EQ(dump_compact(out), R"({"id":1,"name":"n","color":null,"is_default":false,"event_count":0})");
    out = OrderedJson();
    to_json(out, read_record<CategoryOut>(parse_json(R"({"id":1,"name":"n"})").value()).value());
    // A missing colour becomes an empty string for a category, but null for a calendar as checked
    // above. Here name is required, as the next check shows.
    EXPECT_EQ(dump_compact(out), R"({"id":1,"name":"n","color":"","event_count":0})");
    EXPECT_EQ(read_record<CategoryOut>(parse_json(R"({"id":1})").value()).error().message, "missing field `name`");
    out = OrderedJson();
    to_json(out, read_record<FreeSlotResponse>(Json::object()).value());
    EXPECT_EQ(dump_compact(out), R"({"slots":[],"slots_found":0,"busy_events_considered":0,"window_start":"","window_end":"","caveats":[]})");
    // The outer record needs no field at all, yet a slot inside it has to carry end_at, and its
    // error fails the whole answer.
    EXPECT_EQ(read_record<FreeSlotResponse>(parse_json(R"({"slots":[{"start_at":"a"}]})").value()).error().message, "missing field `end_at`");
}

TEST(CalendarClient, OperationsAndTheirRequests)
{
    FakeCloud cloud;
    // The base already ends in "/v1/". The requests are still expected under a single /v1, so the
    // client must not add the prefix twice.
    auto base = cloud.base_url() + "/v1/";
    EventIn e;
    e.title = "Standup";
    e.start_at = "2026-01-05T09:00:00";
    e.end_at = "2026-01-05T09:15:00";
    auto created = qv_calendar_create_event(signed_in(base, "jwt"), e);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->title, "Standup");
    auto post = cloud.requests("POST", "/v1/calendars/events").at(0);
    // Only the three fields that were set are sent, with keys in sorted order.
    EXPECT_EQ(post.body, R"({"end_at":"2026-01-05T09:15:00","start_at":"2026-01-05T09:00:00","title":"Standup"})");
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(post.header("accept"), "application/json");

    e.title = "Moved";
    auto updated = qv_calendar_update_event(signed_in(base, "jwt"), created->id, e);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->title, "Moved");
    // An update is a PATCH to the address of the id that the service gave on creation, not the id
    // of a local record.
    EXPECT_EQ(cloud.count("PATCH", "/v1/calendars/events/" + std::to_string(created->id)), 1u);

    ASSERT_TRUE(qv_calendar_delete_event(signed_in(base, "jwt"), created->id));
    auto del = cloud.requests("DELETE", "/v1/calendars/events/" + std::to_string(created->id)).at(0);
    // The delete carries no body, so it has no content type, and it does not ask for JSON.
    EXPECT_NE(del.header("accept"), "application/json");
    EXPECT_FALSE(del.header("content-type"));
    (void)qv_calendar_delete_event(signed_in(base, "jwt"), -3);
    // The client does not check the range of an id: -3 goes into the path as it is, and judging it
    // is left to the service. The result is not looked at, only the request.
    EXPECT_EQ(cloud.count("DELETE", "/v1/calendars/events/-3"), 1u);

    cloud.set_calendars(Json::array({ { { "id", 1 }, { "name", "Work" } } }));
    EXPECT_EQ(qv_calendar_list_calendars(signed_in(base, "jwt"))->at(0).name, "Work");
    cloud.set_categories(Json::array({ { { "id", 2 }, { "name", "Gym" }, { "color", "#3fb950" } } }));
    EXPECT_EQ(qv_calendar_list_categories(signed_in(base, "jwt"))->at(0).color, "#3fb950");
    // The two nullopt fields are left out of the body altogether instead of being sent as null.
    FreeSlotRequest q { "a", "b", 60, std::nullopt, std::nullopt, 10 };
    auto slots = qv_calendar_find_free_slot(signed_in(base, "jwt"), q);
    ASSERT_TRUE(slots);
    EXPECT_EQ(cloud.requests("POST", "/v1/calendars/find_free_slot").at(0).body,
              R"({"duration_minutes":60,"max_results":10,"window_end":"b","window_start":"a"})");
}

TEST(CalendarClient, FailureTexts)
{
    FakeCloud cloud;
    auto api = cloud.base_url() + "/v1";
    EventIn e { "T", "s", "e" };
    // The status is a success but 42 is no event. Such failures start with "parse" and the
    // address, which sets them apart from errors the service reports itself.
    cloud.on("POST", "/v1/calendars/events", Reply::json(200, 42));
    EXPECT_TRUE(qv_calendar_create_event(signed_in(cloud.base_url(), "j"), e).error().message.starts_with("parse " + api + "/calendars/events: invalid type"));
    // Each msg in the detail list is taken and they are joined with "; ". The loc part does not
    // reach the user.
    cloud.on("POST", "/v1/calendars/events", Reply::json(422, { { "detail", { { { "loc", { "body", "title" } }, { "msg", "field required" } }, { { "msg", "bad end" } } } } }));
    EXPECT_EQ(qv_calendar_create_event(signed_in(cloud.base_url(), "j"), e).error().message, api + "/calendars/events: field required; bad end");
    cloud.on("GET", "/v1/calendars/calendars", Reply::json(200, Json::object()));
    EXPECT_EQ(qv_calendar_list_calendars(signed_in(cloud.base_url(), "j")).error().message,
              "parse " + api + "/calendars/calendars: invalid type: map, expected a sequence");
    // The excerpt is 300 characters, however many bytes they take.
    std::string wide;
    // Each character takes two bytes, so the reply has 800 bytes after its two leading spaces. The
    // spaces are trimmed and 300 characters kept, which is 600 bytes, hence substr(0, 600). A cut
    // by bytes would leave only 150 characters.
    for (int i = 0; i < 400; ++i)
        wide += "\xc3\xa9";
    cloud.on("GET", "/v1/calendars/categories", Reply::text(500, "  " + wide));
    EXPECT_EQ(qv_calendar_list_categories(signed_in(cloud.base_url(), "j")).error().message, api + "/calendars/categories: " + wide.substr(0, 600));
    // A redirect is an answer, never followed with the token.
    cloud.on("GET", "/v1/calendars/calendars", Reply::redirect(302, cloud.base_url() + "/elsewhere"));
    // The redirect is reported by its status number, and the count below shows that its target was
    // never asked.
    EXPECT_EQ(qv_calendar_list_calendars(signed_in(cloud.base_url(), "j")).error().message, api + "/calendars/calendars: HTTP 302");
    EXPECT_EQ(cloud.count("GET", "/elsewhere"), 0u);
    // The {id} in the path stands for any event, so the delete of 5 meets this reply. A 403 gets
    // the VORA_AUTH_REJECTED prefix in front of the address.
    cloud.on("DELETE", "/v1/calendars/events/{id}", Reply::json(403, { { "message", "forbidden" } }));
    EXPECT_EQ(qv_calendar_delete_event(signed_in(cloud.base_url(), "j"), 5).error().message,
              "VORA_AUTH_REJECTED: " + api + "/calendars/events/5: forbidden");
}

} // namespace
} // namespace qv::calendar
