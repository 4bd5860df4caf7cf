/*
 * Compares two decoders of one calendar answer: the full listing decoder and the narrower one a
 * tick uses. The full decoder's result, cut to the bound events, is the reference, and both the
 * records and the error texts of the narrow one must match it. The first test feeds raw bodies to
 * both. The other two send answers through a fake cloud, so that status handling, the error prefix
 * and the fields left unfilled are covered as well.
 */
#include "agent_tick/task_events.h"

#include <gtest/gtest.h>

#include "agent_tick/tick.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"

namespace qv::agent_tick {
namespace {

// Both decoders get the same URL, so an error text that names it reads the same on either side. It
// is only passed as text here; no request goes to it.
const std::string URL = "http://127.0.0.1:1/v1/calendars/events?window_start=a&window_end=b";

// What the listing's own decoding gives, cut to the bound events.
Result<std::vector<calendar::EventOut>> listing_bound(const std::string& body)
{
    // TRY hands a decoding error straight back, before any filtering. That is why a malformed
    // event without a task still fails the whole reference result.
    auto all = TRY(calendar::parse_event_list(URL, body));
    std::erase_if(all, [](const auto& e) { return !bound_to_task(e); });
    return all;
}

std::string dumped(const std::vector<calendar::EventOut>& events)
{
    // Comparing the JSON text covers every field the conversion writes in one step, and a mismatch
    // prints both lists in full. No events give "[]".
    Json list = Json::array();
    for (const auto& e : events)
        list.push_back(Json(e));
    return list.dump();
}

// nested(2) gives [[1]], and depth 0 gives the inner text alone. Inside a body the event list and
// the event object add two levels, so nested(505) there reaches 507.
std::string nested(size_t depth, std::string_view inner = "1")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Has neither braces nor a leading comma: it can stand alone between braces or follow a field that
// ends in a comma. It sets both the task id and the enabled flag, which makes the event bound.
const std::string BOUND = R"("start_at":"2026-12-24T03:10:00Z","agent_task_id":7,"agent_enabled":true)";

// Every body gives the same bound records as the listing's decoding, or its error word for
// word: a malformed event fails the whole answer, bound or not.
TEST(TaskEvents, AgreeWithTheListingsDecoding)
{
    // The headings below only sort the bodies; the loop asserts agreement, not which group a body
    // belongs to. Bodies with a NUL inside give std::string an explicit length, since a plain
    // literal would be cut at the NUL.
    const std::vector<std::string> bodies {
        // Taken.
        "[]",
        " \n[ ]\t",
        "\xEF\xBB\xBF[]",
        "[{" + BOUND + "}]",
        R"([{"id":1,"title":"A","end_at":"e","tz_name":"UTC","all_day":false,"status":"s","show_as":"busy",)"
        R"("calendar_id":3,"category_id":null,"category_name":"c","category_color":null,"description":"d",)"
        R"("location":"l","reminder_minutes":15,"rrule":null,"agent_params":{"b":[1,-2,3.5,"x",null,true]},)" + BOUND + "}]",
        R"([{"id":1,"agent_enabled":false,"agent_task_id":7},{"id":2,"agent_enabled":true,"agent_task_id":null},)"
        R"({"id":3,"agent_enabled":true},{"id":4,"agent_task_id":7},{"id":5,"agent_enabled":true,"agent_task_id":0}])",
        R"([{"id":-0,"title":"t\u00e9\ud83d\ude00\n\"","agent\u005fenabled":true,"agent_task_id":9223372036854775807}])",
        R"([{"id":1,"id":2,)" + BOUND + "}]",
        R"([{"agent_enabled":false,"agent_enabled":true,"agent_task_id":7}])",
        R"([{"id":1,"agent_params":"p",)" + BOUND + R"(},{"agent_params":[[]],)" + BOUND + R"(},{"agent_params":null,)" + BOUND + "}]",
        R"([{"extra":{"a":{"a":{"b":[1e-400,123456789012345678901234567890,-1.5E+3]}},"a":2},)" + BOUND + "}]",
        R"([{"extra":18446744073709551615,"more":-9223372036854775808,)" + BOUND + "}]",
        "[{\"agent_params\":" + nested(100) + "," + BOUND + "}]",
        "[{\"extra\":" + nested(505) + "," + BOUND + "}]",
        // Refused: the shape of a field of a bound or an unbound event.
        R"([{"id":null}])",
        R"([{"id":"1",)" + BOUND + "}]",
        R"([{"id":1.0}])",
        R"([{"id":1e2}])",
        R"([{"id":9223372036854775808}])",
        R"([{"id":-9223372036854775809}])",
        R"([{"title":null,)" + BOUND + "}]",
        R"([{"title":5}])",
        R"([{"all_day":null}])",
        R"([{"all_day":"true"}])",
        R"([{"agent_enabled":1,"agent_task_id":7}])",
        R"([{"agent_task_id":"7","agent_enabled":true}])",
        R"([{"agent_task_id":7.5,"agent_enabled":true}])",
        R"([{"reminder_minutes":[]}])",
        R"([{"category_name":{}}])",
        R"([{"calendar_id":true}])",
        R"([{)" + BOUND + R"(},{"id":"late"}])",
        R"([1])",
        R"([null])",
        R"([[1,"a"]])",
        R"([{)" + BOUND + R"(},"x"])",
        // Refused: the list itself.
        "{}",
        R"("x")",
        "null",
        "1",
        "",
        "  ",
        "[",
        "[{]",
        R"([{"id":1},])",
        R"([{"id":1,}])",
        R"([{"id" 1}])",
        R"([{"id":1 "title":"a"}])",
        "[{} {}]",
        "[tru]",
        R"([{"x":nul}])",
        R"([{"x":truex}])",
        R"([{"x":01}])",
        R"([{"x":1.}])",
        R"([{"x":-}])",
        R"([{"x":1e}])",
        R"([{"x":1e400}])",
        R"([{"x":-1e400}])",
        R"([] [])",
        "[]x",
        "[]]",
        R"([{"x":"\ud800"}])",
        R"([{"\udc00":1}])",
        R"([{"x":"\q"}])",
        R"([{"x":"\u12"}])",
        "[{\"x\":\"a\x01b\"}]",
        "[{\"x\":\"a\tb\"}]",
        "[{\"x\":\"\xff\"}]",
        "[{\"title\":\"\xc3\x28\"}]",
        "[{\"x\":\"\xed\xa0\x80\"}]",
        std::string("[{\"x\":\"a\0b\"}]", 13),
        std::string("[]\0", 3),
        "[{\"agent_params\":" + nested(600) + "," + BOUND + "}]",
        "[{\"extra\":" + nested(511) + "}]",
        "[{\"extra\":" + nested(512) + "}]",
        "[{\"extra\":" + nested(200, "{\"a\":tru}") + "}]",
    };
    for (const auto& body : bodies) {
        // Only the trace is cut to 200 characters, to keep the deeply nested bodies out of the
        // failure output; the decoders get the whole body.
        SCOPED_TRACE(body.size() > 200 ? body.substr(0, 200) + "..." : body);
        auto want = listing_bound(body);
        auto got = parse_task_events(URL, body);
        // Must end the test on a mismatch: the branches below read got's value or its error
        // according to want alone.
        ASSERT_EQ(got.has_value(), want.has_value()) << (want ? "" : want.error().message)
                                                     << (got ? "" : got.error().message);
        if (want)
            EXPECT_EQ(dumped(*got), dumped(*want));
        else
            EXPECT_EQ(got.error().message, want.error().message);
    }
}

// The tick's fetch words a refused answer as the full listing does, after "calendar fetch failed".
TEST(TaskEvents, FetchWordsFailuresAsTheFullFetch)
{
    qv::testing::FakeCloud cloud;
    auto tok = qv::testing::fixed_client(cloud.base_url(), "tok");
    // The NUL is appended as a char, so it stays in the string; written inside the literal it
    // would end the text and "junk" would be lost.
    const std::string nul_then_junk = std::string(R"([{"id":1,"agent_enabled":true,"agent_task_id":7}])") + '\0' + "junk";
    // Covers both ways to fail, a 200 answer refused while decoding and a 500 refused for its
    // status, besides an empty list that succeeds.
    for (const auto& reply : { qv::testing::Reply::text(200, R"([{"id":1,"agent_enabled":true,"agent_task_id":7},{"title":null}])"),
                               qv::testing::Reply::text(500, "down"), qv::testing::Reply::text(200, "[]"),
                               qv::testing::Reply::text(200, nul_then_junk) }) {
        cloud.on("GET", "/v1/calendars/events", reply);
        auto listed = calendar::qv_calendar_list_events(tok, "a", "b");
        // A NUL is no end of the listing: nothing before it is claimed.
        if (reply.body == nul_then_junk) {
            // Asserted on its own, because two fetches that both stopped at the NUL would agree
            // with each other and pass the comparison below.
            EXPECT_FALSE(listed);
        }
        // A successful listing is kept as it is; a failed one gets the prefix the tick's fetch is
        // expected to add.
        auto want = listed ? listed : fail("calendar fetch failed: " + listed.error().message);
        auto got = fetch_task_events(tok, "a", "b");
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!want) {
            EXPECT_EQ(got.error().message, want.error().message);
        }
    }
}

// The tick's fetch fills in what a tick reads, as the listing's decoding reads it, and leaves
// the rest at its defaults; the occurrences due are the same.
TEST(TaskEvents, FetchFillsWhatATickReads)
{
    qv::testing::FakeCloud cloud;
    // Events 1 and 3 are bound and event 2 is not. Event 1 carries an end time and a description,
    // event 3 a time zone and a location, which the fetch is expected to leave out.
    std::string body = R"([{"id":1,"title":"Stand-up","end_at":"2026-12-24T04:00:00Z","description":"long enough to leave the string's own room",)"
        + BOUND + R"(},{"id":2,"title":"free"},{"id":3,"title":"\u00e9t\u00e9","tz_name":"Europe/Berlin","location":"Room 4",)" + BOUND + "}]";
    cloud.on("GET", "/v1/calendars/events", qv::testing::Reply::text(200, body));
    auto want = listing_bound(body);
    auto got = fetch_task_events(qv::testing::fixed_client(cloud.base_url(), "tok"), "a", "b");
    ASSERT_TRUE(want && got);
    ASSERT_EQ(got->size(), 2u);
    for (size_t i = 0; i < got->size(); ++i) {
        const auto& g = (*got)[i];
        const auto& w = (*want)[i];
        // std::tie builds tuples of references, so the five fields a tick reads are compared at
        // once without copying.
        EXPECT_EQ(std::tie(g.id, g.title, g.start_at, g.agent_task_id, g.agent_enabled),
                  std::tie(w.id, w.title, w.start_at, w.agent_task_id, w.agent_enabled));
        // The body does give event 1 a description and event 3 a location, so a fetch that filled
        // them in would fail here.
        EXPECT_FALSE(g.description || g.location);
        EXPECT_TRUE(g.end_at.empty() && g.tz_name.empty());
    }
    EXPECT_EQ((*got)[1].title, "\xc3\xa9t\xc3\xa9");
    auto now = 1798081500; // 2026-12-24T03:05:00Z
    // Both bound events start at 03:10, five minutes after now and inside the ten-minute window,
    // so both are due.
    auto due_got = compute_due(*got, now, 10), due_want = compute_due(*want, now, 10);
    ASSERT_EQ(due_got.size(), 2u);
    for (size_t i = 0; i < due_got.size(); ++i)
        EXPECT_EQ(std::tie(due_got[i].scheduled_for, due_got[i].title, due_got[i].event_id, due_got[i].agent_task_id),
                  std::tie(due_want[i].scheduled_for, due_want[i].title, due_want[i].event_id, due_want[i].agent_task_id));
}

} // namespace
} // namespace qv::agent_tick
