/*
 * Checks how a time window and an optional calendar become the query of a listing request, and how
 * the reply becomes events or an error text. Each test scripts a reply on the fake cloud, lists
 * through a client with a fixed token, and then looks at the recorded requests or at the result.
 * Errors reported by the service, replies that cannot be read and a missing answer each have their
 * own form of message, and all of them contain the full address with its query.
 */
#include "calendar/listing.h"

#include <gtest/gtest.h>

#include "support/cloud_client.h"
#include "support/fake_cloud.h"

namespace qv::calendar {
namespace {

// The calendar client under this base URL with this token.
qv::cloud::Client signed_in(const std::string& base, const std::string& jwt) { return qv::testing::fixed_client(base, jwt); }

using qv::testing::FakeCloud;
using qv::testing::Reply;

TEST(CalendarListing, UrlFormsAndEncoding)
{
    // The two bytes of the accented letter are encoded one by one, while "-._~" stay as they are.
    // A plus must become %2B, because a bare one in a query is commonly read as a space, which
    // would spoil offsets such as +02:00.
    EXPECT_EQ(url_encode("a b+c:\xc3\xa9-._~"), "a%20b%2Bc%3A%C3%A9-._~");

    FakeCloud cloud;
    cloud.on("GET", "/v1/calendars/events", Reply::json(200, Json::array()));
    // One base ends in "/v1/" and the next has no version at all, yet both requests have to arrive
    // at the same path.
    ASSERT_TRUE(qv_calendar_list_events(signed_in(cloud.base_url() + "/v1/", "jwt"), "2024-05-01T00:00:00+02:00",
                                        "2024-05-02T00:00:00+02:00", 7));
    ASSERT_TRUE(qv_calendar_list_events(signed_in(cloud.base_url(), "jwt"), "a", "b"));
    auto reqs = cloud.requests("GET", "/v1/calendars/events");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].query, "window_start=2024-05-01T00%3A00%3A00%2B02%3A00&window_end=2024-05-02T00%3A00%3A00%2B02%3A00&calendar_id=7");
    EXPECT_EQ(reqs[1].query, "window_start=a&window_end=b");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer jwt");
    EXPECT_EQ(reqs[0].header("accept"), "application/json");
}

TEST(CalendarListing, EventsAndAnswerErrors)
{
    FakeCloud cloud;
    auto url = cloud.base_url() + "/v1/calendars/events?window_start=a&window_end=b";
    // The second entry is an empty object and still counts as an event, with id 0 and its agent
    // off. The unknown key "extra" is ignored.
    cloud.on("GET", "/v1/calendars/events",
        Reply::json(200, Json::array({ { { "id", 4 }, { "title", "T" }, { "start_at", "2026-12-24T08:00:00Z" },
                                         { "agent_task_id", 9 }, { "agent_enabled", true }, { "extra", 1 } },
                                       Json::object() })));
    auto events = qv_calendar_list_events(signed_in(cloud.base_url(), "jwt"), "a", "b");
    ASSERT_TRUE(events) << events.error().message;
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].agent_task_id, 9);
    EXPECT_TRUE((*events)[0].agent_enabled);
    EXPECT_EQ((*events)[1].id, 0);
    EXPECT_FALSE((*events)[1].agent_enabled);

    struct Case {
        Reply reply;
        std::string want;
    };
    // The rows show where the text comes from: the msg entries of detail first, then "error", then
    // the body itself. A blank body leaves only the status, and 1000 characters are cut to 300.
    // With status 200 the failure is one of reading, so "parse" comes first.
    const Case cases[] = {
        { Reply::json(401, { { "detail", "Not authenticated" } }), "VORA_AUTH_REJECTED: " + url + ": Not authenticated" },
        { Reply::json(403, { { "message", "forbidden" } }), "VORA_AUTH_REJECTED: " + url + ": forbidden" },
        { Reply::json(422, { { "detail", Json::array({ { { "msg", "field required" } }, { { "msg", "bad end" } } }) } }),
          url + ": field required; bad end" },
        { Reply::text(400, R"({"detail":[{"loc":[]}],"error":"bad window"})"), url + ": bad window" },
        { Reply::text(400, R"({"detail":[{"loc":[]}]})"), url + R"(: {"detail":[{"loc":[]}]})" },
        { Reply::json(400, { { "detail", { { "code", 7 } } } }), url + R"(: {"code":7})" },
        { Reply::text(500, "  "), url + ": HTTP 500" },
        { Reply::text(404, "Not Found"), url + ": Not Found" },
        { Reply::text(500, std::string(1000, 'h')), url + ": " + std::string(300, 'h') },
        { Reply::json(200, { { "events", Json::array() } }), "parse " + url + ": invalid type: map, expected a sequence" },
        { Reply::json(200, Json::array({ { { "title", nullptr } } })),
          "parse " + url + ": invalid type: null, expected a string" },
    };
    for (const auto& c : cases) {
        // Replaces the reply of the round before, so each case meets only its own.
        cloud.on("GET", "/v1/calendars/events", c.reply);
        auto r = qv_calendar_list_events(signed_in(cloud.base_url(), "jwt"), "a", "b");
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().message, c.want);
    }
    // The second body is a complete list followed by a zero byte and more text. It has to fail as
    // a whole; a reader that stopped at the zero byte would accept the list. The byte is added to
    // a std::string because a plain literal would end there.
    for (const auto& body : { std::string("{oops"), std::string(R"([{"id":4,"agent_task_id":9,"agent_enabled":true}])") + '\0' + "junk" }) {
        cloud.on("GET", "/v1/calendars/events", Reply::text(200, body));
        auto bad = qv_calendar_list_events(signed_in(cloud.base_url(), "jwt"), "a", "b");
        ASSERT_FALSE(bad) << body;
        EXPECT_TRUE(bad.error().message.starts_with("parse " + url + ": Failed to read JSON: ")) << bad.error().message;
    }
}

// A service that takes the request and never answers: the listing gives up after its 15 s.
TEST(CalendarListing, HangingAnswerEndsWithTheTimeout)
{
    FakeCloud cloud;
    cloud.on("GET", "/v1/calendars/events", Reply::hang());
    auto url = cloud.base_url() + "/v1/calendars/events?window_start=a&window_end=b";
    auto r = qv_calendar_list_events(signed_in(cloud.base_url(), "jwt"), "a", "b");
    ASSERT_FALSE(r);
    // Only the address at the start is compared, since the rest describes the failed transfer.
    // There is no "parse" in front, as no reply was ever read.
    EXPECT_TRUE(r.error().message.starts_with(url + ": ")) << r.error().message;
}

} // namespace
} // namespace qv::calendar
