// The calendar: its events, calendars and categories (saved as "calendar"), and the free-slot
// search.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include "support/fake_cloud/routes.h"

namespace qv::testing {
namespace {

    // Serves the calendar routes over HTTP and gives tests direct access to the same data through
    // the FakeCloud methods at the end. Both sides reach one CalendarStore through
    // state<CalendarStore>() and lock its mutex for each read or change, so a test and a request
    // can run at the same time. New events, posted or added by a test, pass through
    // with_event_defaults and so have the same basic fields, while restored ones are taken as they
    // were saved. Ids come from next_id, which is saved along with the lists. The free-slot route
    // uses none of this data.
    struct CalendarStore {
        std::mutex mutex;
        std::vector<nlohmann::json> events;
        int64_t next_id = 1;
        nlohmann::json calendars = nlohmann::json::array();
        nlohmann::json categories = nlohmann::json::array();
    };

    // Lays the given fields over a complete default event. A null counts as not given, so
    // {"title": "Gym", "tz_name": null} keeps "UTC". Keys without a default are carried over too,
    // and an "id" in the input gives way to the parameter.
    nlohmann::json with_event_defaults(nlohmann::json in, int64_t id)
    {
        nlohmann::json e = { { "id", id }, { "title", "" }, { "start_at", "" }, { "end_at", "" }, { "tz_name", "UTC" },
            { "all_day", false }, { "status", "confirmed" }, { "show_as", "busy" }, { "calendar_id", 1 } };
        for (auto it = in.begin(); it != in.end(); ++it)
            if (it.key() != "id" && !it.value().is_null())
                e[it.key()] = it.value();
        e["id"] = id;
        return e;
    }

} // namespace

namespace fake_cloud {

    void calendar_routes(FakeCloud& cloud)
    {
        auto store = cloud.state<CalendarStore>();
        cloud.keep(
            "calendar",
            [store] {
                std::lock_guard lock(store->mutex);
                // next_id is saved because the events alone can't give it back: if event 5 was the
                // newest and has been deleted, 6 must still be the next id after a restore.
                return nlohmann::json { { "events", store->events }, { "next_id", store->next_id },
                    { "calendars", store->calendars }, { "categories", store->categories } };
            },
            [store](const nlohmann::json& saved) {
                // The saved document is read and checked before the lock is taken and the store is
                // touched. at() and get() throw on a missing key or a wrong type, and the store
                // then keeps its old content.
                auto events = saved.at("events").get<std::vector<nlohmann::json>>();
                auto next_id = saved.at("next_id").get<int64_t>();
                const auto& calendars = saved.at("calendars");
                const auto& categories = saved.at("categories");
                // These two stay plain JSON, so no typed get() has checked their shape as it has
                // for the events.
                if (!calendars.is_array() || !categories.is_array())
                    throw std::runtime_error("calendars and categories are lists");
                std::lock_guard lock(store->mutex);
                store->events = std::move(events);
                store->next_id = next_id;
                store->calendars = calendars;
                store->categories = categories;
            });
        cloud.on("GET", "/v1/calendars/events", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto calendar = query_value(req.query, "calendar_id");
            nlohmann::json out = nlohmann::json::array();
            std::lock_guard lock(store->mutex);
            // Without calendar_id every event is listed. With "calendar_id=2" only events holding
            // 2 match, and an event that has no calendar_id counts as 0.
            for (const auto& e : store->events)
                if (!calendar || e.value("calendar_id", int64_t(0)) == std::stoll(*calendar))
                    out.push_back(e);
            return Reply::json(200, out);
        });
        cloud.on("POST", "/v1/calendars/events", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto body = req.json();
            if (!body.is_object() || !body.contains("title"))
                return Reply::json(
                    422, { { "detail", { { { "loc", { "body", "title" } }, { "msg", "field required" } } } } });
            std::lock_guard lock(store->mutex);
            // The id is taken and advanced under the lock, so two posts can't get the same one:
            // the first event in a fresh store gets 1 and leaves next_id at 2.
            auto e = with_event_defaults(body, store->next_id++);
            store->events.push_back(e);
            return Reply::json(201, e);
        });
        cloud.on("PATCH", "/v1/calendars/events/{id}", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            int64_t id = std::stoll(segments(req.path).back());
            auto body = req.json();
            std::lock_guard lock(store->mutex);
            for (auto& e : store->events) {
                if (e["id"] == id) {
                    // Fields are replaced one by one and those not named stay. Unlike on creation,
                    // a null is stored as null. The is_object() test runs before each key is read,
                    // so a body that is no object changes nothing and the event is answered as it
                    // stands.
                    for (auto it = body.begin(); body.is_object() && it != body.end(); ++it)
                        e[it.key()] = it.value();
                    return Reply::json(200, e);
                }
            }
            return Reply::json(404, { { "detail", "event not found" } });
        });
        cloud.on("DELETE", "/v1/calendars/events/{id}", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            int64_t id = std::stoll(segments(req.path).back());
            std::lock_guard lock(store->mutex);
            auto before = store->events.size();
            // Erases every event with this id, as add_calendar_event accepts an id that is already
            // in use. An unchanged size afterwards means that none matched.
            std::erase_if(store->events, [&](const nlohmann::json& e) { return e["id"] == id; });
            if (store->events.size() == before)
                return Reply::json(404, { { "detail", "event not found" } });
            return empty(204);
        });
        cloud.on("GET", "/v1/calendars/calendars", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            std::lock_guard lock(store->mutex);
            return Reply::json(200, store->calendars);
        });
        cloud.on("GET", "/v1/calendars/categories", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            std::lock_guard lock(store->mutex);
            return Reply::json(200, store->categories);
        });
        // Gives a fixed answer without looking at the events: no slots, counts of 0, and the
        // requested window echoed, with "" for a bound the body leaves out.
        cloud.on("POST", "/v1/calendars/find_free_slot", [](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto body = req.json();
            std::string start = body.value("window_start", "");
            std::string end = body.value("window_end", "");
            return Reply::json(200,
                { { "slots", nlohmann::json::array() }, { "slots_found", 0 }, { "busy_events_considered", 0 },
                    { "window_start", start }, { "window_end", end }, { "caveats", nlohmann::json::array() } });
        });
    }

} // namespace fake_cloud

int64_t FakeCloud::add_calendar_event(nlohmann::json event)
{
    auto store = state<CalendarStore>();
    std::lock_guard lock(store->mutex);
    // An integer id from the caller is kept. A missing one, or one of another type such as "7", is
    // replaced by next_id.
    int64_t id = event.contains("id") && event["id"].is_number_integer() ? event["id"].get<int64_t>() : store->next_id;
    // Keeps next_id above each id handed in. With next_id at 1, an event with id 10 raises it to
    // 11, and a later one with id 3 leaves it there, so a following POST can't collide with
    // either.
    store->next_id = std::max(store->next_id, id + 1);
    store->events.push_back(with_event_defaults(std::move(event), id));
    return id;
}

// Returns a copy made under the lock, so requests that come later don't change what the caller
// holds.
nlohmann::json FakeCloud::calendar_events() const
{
    auto store = state<CalendarStore>();
    std::lock_guard lock(store->mutex);
    return nlohmann::json(store->events);
}

// Replaces the whole list that the GET route answers. Pass a JSON array, since the restore
// callback above refuses anything else.
void FakeCloud::set_calendars(nlohmann::json calendars)
{
    auto store = state<CalendarStore>();
    std::lock_guard lock(store->mutex);
    store->calendars = std::move(calendars);
}

void FakeCloud::set_categories(nlohmann::json categories)
{
    auto store = state<CalendarStore>();
    std::lock_guard lock(store->mutex);
    store->categories = std::move(categories);
}

} // namespace qv::testing
