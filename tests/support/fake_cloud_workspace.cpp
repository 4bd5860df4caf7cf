// The fake cloud's workspace (event history, notes) and calendar routes.

#include <algorithm>
#include <charconv>
#include <mutex>

#include "support/fake_cloud.h"

namespace qv::testing {

// Answers workspace and calendar requests from one in-memory store that the routes and the direct
// FakeCloud methods share. Whichever installer or setter runs first creates the store, so they can
// be called in any order, and each route keeps its own shared pointer to it. The direct methods
// seed or read what the routes serve, with the store's mutex held on both sides. A PUT of a note's
// subkey also feeds the event history that clients poll, whereas calendar changes leave that
// history alone.
struct FakeCloud::WorkspaceStore {
    mutable std::mutex mutex;
    std::vector<nlohmann::json> events;
    // note id -> subkey -> {value, version}
    std::map<std::string, std::map<std::string, std::pair<nlohmann::json, int64_t>>> notes;
    std::vector<nlohmann::json> calendar;
    // The id for the next event that brings none of its own. It only rises, and a DELETE does not
    // lower it, so the id of a deleted event is not handed out again.
    int64_t next_calendar_id = 1;
    // Calendars and categories are served just as they were set, and as empty lists until then.
    nlohmann::json calendars = nlohmann::json::array();
    nlohmann::json categories = nlohmann::json::array();

    // Must be called with `mutex` held, since the id is taken from the length of the history and
    // the event has to be appended before another caller reads that length. The first event gets
    // 1.
    int64_t add_event_locked(const std::string& note_id, const std::string& subkey, const std::string& kind)
    {
        int64_t id = static_cast<int64_t>(events.size()) + 1;
        events.push_back({ { "event_id", id }, { "note_id", note_id }, { "subkey", subkey }, { "event_kind", kind } });
        return id;
    }
};

namespace {

// Undoes percent escapes: "a%20b" becomes "a b". An escape that is cut short or not two hex
// digits, such as "%2" or "%zz", is kept as it stands, and so is "+", which does not become a
// space.
std::string decode(std::string_view raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both hex digits must lie inside the text before `from_chars` may look at them: for "%41"
        // the size is 3 and 0 + 2 is still below it.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            unsigned v = 0;
            auto [p, ec] = std::from_chars(raw.data() + i + 1, raw.data() + i + 3, v, 16);
            if (ec == std::errc() && p == raw.data() + i + 3) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

// Splits on "/" first and decodes each part afterwards, so an escaped slash stays inside its part:
// "/notes/a%2Fb" gives "notes" and "a/b". The first character is skipped as the leading slash, and
// a trailing slash adds an empty last part.
std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    size_t start = 1;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        out.push_back(decode(path.substr(start, slash - start)));
        start = slash + 1;
    }
    return out;
}

// The first item with this name wins. "name=" gives an empty string, while a bare "name" without
// "=" counts as absent. The value is decoded, but the name is compared as it was sent.
std::optional<std::string> query_value(const std::string& query, std::string_view name)
{
    size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string::npos)
            amp = query.size();
        std::string_view item(query.data() + start, amp - start);
        // The "=" must follow the name directly, or a search for "timeout" would match
        // "timeout_seconds=2".
        if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=')
            return decode(item.substr(name.size() + 1));
        start = amp + 1;
    }
    return std::nullopt;
}

// Looks at the scheme alone, with this exact case and space; what follows it is not compared with
// anything. A request without the header fails.
bool authorised(const RecordedRequest& req) { return req.header("authorization").value_or("").starts_with("Bearer "); }

// Lays the given fields over a full set of defaults, so readers find the basic keys in each new
// event. A null counts as not given, keys without a default are kept, and an "id" in the input
// gives way to the argument: {"id": 9, "title": "Call", "status": null} with id 3 becomes event 3,
// "Call", "confirmed".
nlohmann::json calendar_event_defaults(nlohmann::json in, int64_t id)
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

void FakeCloud::install_workspace_routes()
{
    // The calendar installer or a setter may have made the store already; a new one here would
    // drop what was seeded.
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    auto store = m_workspace;
    // Up to 50 events after the cursor. With none, a long poll (timeout_seconds above 1) is held
    // a moment before its empty answer, so a client that polls again at once does not spin.
    on("GET", "/v1/users/me/workspace/poll", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        int64_t since = 0;
        if (auto v = query_value(req.query, "since_event_id"))
            since = std::stoll(*v);
        int timeout = 0;
        if (auto v = query_value(req.query, "timeout_seconds"))
            timeout = std::stoi(*v);
        nlohmann::json page = nlohmann::json::array();
        {
            // Held just while the page is copied; the reply is built from the copy.
            std::lock_guard lock(store->mutex);
            for (const auto& e : store->events) {
                if (e["event_id"].get<int64_t>() > since)
                    page.push_back(e);
                // Tested after each push, so a page stops at exactly 50 and the client asks for
                // the rest with the last id as its cursor.
                if (page.size() >= 50)
                    break;
            }
        }
        if (page.empty()) {
            Reply r;
            r.status = 204;
            // A 204 has no body, so it names no content type either.
            r.content_type.clear();
            if (timeout > 1)
                r.delay = std::chrono::milliseconds(300);
            return r;
        }
        return Reply::json(200, page);
    });
    on("GET", "/v1/users/me/workspace/notes/{id}", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto id = segments(req.path).back();
        std::lock_guard lock(store->mutex);
        // An unknown note is a 404 and is not created by the lookup.
        auto it = store->notes.find(id);
        if (it == store->notes.end())
            return Reply::json(404, { { "detail", "note not found" } });
        nlohmann::json subkeys = nlohmann::json::object();
        for (const auto& [name, entry] : it->second)
            subkeys[name] = { { "value", entry.first }, { "version", entry.second } };
        return Reply::json(200, { { "note_id", id }, { "subkeys", subkeys } });
    });
    // One subkey, as an agent run's report reads it back: {"value", "version"}.
    on("GET", "/v1/users/me/workspace/notes/{id}/{subkey}", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        // For ".../notes/n1/body" the last part is the subkey "body" and the one before it the
        // note id "n1". A missing note and a missing subkey get the same 404.
        auto parts = segments(req.path);
        std::lock_guard lock(store->mutex);
        auto note = store->notes.find(parts[parts.size() - 2]);
        if (note == store->notes.end())
            return Reply::json(404, { { "detail", "no such entry" } });
        auto entry = note->second.find(parts.back());
        if (entry == note->second.end())
            return Reply::json(404, { { "detail", "no such entry" } });
        return Reply::json(200, { { "value", entry->second.first }, { "version", entry->second.second } });
    });
    on("PUT", "/v1/users/me/workspace/notes/{id}/{subkey}", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto parts = segments(req.path);
        auto subkey = parts.back();
        auto id = parts[parts.size() - 2];
        // Parsed without exceptions and before the lock is taken, so a bad body gets its 422 with
        // no note created and no version used up.
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            return Reply::json(422, { { "detail", "body must be JSON" } });
        std::lock_guard lock(store->mutex);
        // A new entry starts as null with version 0, so its first PUT answers version 1. Value,
        // version and event change under the same lock, and a reader sees all three or none.
        auto& entry = store->notes[id][subkey];
        entry.first = body;
        entry.second += 1;
        store->add_event_locked(id, subkey, "upsert");
        return Reply::json(200, { { "version", entry.second } });
    });
}

void FakeCloud::install_calendar_routes()
{
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    auto store = m_workspace;
    on("GET", "/v1/calendars/events", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto calendar = query_value(req.query, "calendar_id");
        nlohmann::json out = nlohmann::json::array();
        std::lock_guard lock(store->mutex);
        // Without calendar_id each event is listed, in the order they were added; with
        // calendar_id=2 just those of calendar 2. No other query parameter is read here, so a time
        // range does not narrow the list.
        for (const auto& e : store->calendar)
            if (!calendar || e.value("calendar_id", int64_t(0)) == std::stoll(*calendar))
                out.push_back(e);
        return Reply::json(200, out);
    });
    on("POST", "/v1/calendars/events", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto body = req.json();
        // The key has to be there, but its value is not looked at: {"title": null} passes and ends
        // up with the default empty title.
        if (!body.is_object() || !body.contains("title"))
            return Reply::json(422, { { "detail", { { { "loc", { "body", "title" } }, { "msg", "field required" } } } } });
        std::lock_guard lock(store->mutex);
        // An id sent by the client is ignored here, unlike in add_calendar_event: the store hands
        // out its own, under the lock, so two requests cannot get the same one.
        auto e = calendar_event_defaults(body, store->next_calendar_id++);
        store->calendar.push_back(e);
        return Reply::json(201, e);
    });
    on("PATCH", "/v1/calendars/events/{id}", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        int64_t id = std::stoll(segments(req.path).back());
        auto body = req.json();
        std::lock_guard lock(store->mutex);
        for (auto& e : store->calendar) {
            if (e["id"] == id) {
                // Overwrites whole top-level values and adds new keys; nested objects are not
                // merged. A null is stored as null here, where creation falls back to the default.
                // A body that is not an object changes nothing and still gets the event back with
                // 200.
                for (auto it = body.begin(); body.is_object() && it != body.end(); ++it)
                    e[it.key()] = it.value();
                return Reply::json(200, e);
            }
        }
        return Reply::json(404, { { "detail", "event not found" } });
    });
    on("DELETE", "/v1/calendars/events/{id}", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        int64_t id = std::stoll(segments(req.path).back());
        std::lock_guard lock(store->mutex);
        // The size before and after tells whether anything was removed: the first DELETE of an id
        // gets 204, a repeat gets 404.
        auto before = store->calendar.size();
        std::erase_if(store->calendar, [&](const nlohmann::json& e) { return e["id"] == id; });
        if (store->calendar.size() == before)
            return Reply::json(404, { { "detail", "event not found" } });
        Reply r;
        r.status = 204;
        r.content_type.clear();
        return r;
    });
    on("GET", "/v1/calendars/calendars", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        // The reply is built from the list before the lock is released, so set_calendars cannot
        // swap the list halfway through.
        std::lock_guard lock(store->mutex);
        return Reply::json(200, store->calendars);
    });
    on("GET", "/v1/calendars/categories", [store](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        std::lock_guard lock(store->mutex);
        return Reply::json(200, store->categories);
    });
    // Needs no store: it reports no slots and no busy events whatever the calendar holds, and
    // gives the window back as it was sent, with "" for a bound left out.
    on("POST", "/v1/calendars/find_free_slot", [](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "detail", "Not authenticated" } });
        auto body = req.json();
        std::string start = body.value("window_start", "");
        std::string end = body.value("window_end", "");
        return Reply::json(200, { { "slots", nlohmann::json::array() }, { "slots_found", 0 }, { "busy_events_considered", 0 },
                                  { "window_start", start }, { "window_end", end }, { "caveats", nlohmann::json::array() } });
    });
}

int64_t FakeCloud::add_workspace_event(const std::string& note_id, const std::string& subkey, const std::string& kind)
{
    // The store has to exist before its mutex can be locked, so the setters create it first;
    // events and notes may thus be seeded before any routes are installed.
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    std::lock_guard lock(m_workspace->mutex);
    return m_workspace->add_event_locked(note_id, subkey, kind);
}

// Counts as a new version of the subkey but leaves the event history alone; a caller that wants
// pollers to notice adds the event with add_workspace_event.
void FakeCloud::set_note_subkey(const std::string& note_id, const std::string& subkey, nlohmann::json value)
{
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    std::lock_guard lock(m_workspace->mutex);
    auto& entry = m_workspace->notes[note_id][subkey];
    entry.first = std::move(value);
    entry.second += 1;
}

nlohmann::json FakeCloud::note_subkeys(const std::string& note_id) const
{
    // A const method cannot create the store, so no store reads the same as an unknown note: null.
    if (!m_workspace)
        return nullptr;
    std::lock_guard lock(m_workspace->mutex);
    auto it = m_workspace->notes.find(note_id);
    if (it == m_workspace->notes.end())
        return nullptr;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, entry] : it->second)
        out[name] = entry.first;
    return out;
}

// Seeds an event past the routes and returns its id. An integer "id" is kept; anything else, such
// as "7" in quotes, counts as none and gets the next free one. Ids are not checked for duplicates.
int64_t FakeCloud::add_calendar_event(nlohmann::json event)
{
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    std::lock_guard lock(m_workspace->mutex);
    int64_t id = event.contains("id") && event["id"].is_number_integer() ? event["id"].get<int64_t>() : m_workspace->next_calendar_id;
    // Keeps the counter above each id in use: after a seeded id 10 it stands at 11, which the next
    // event without an id gets, and a later seeded 4 leaves it at 12.
    m_workspace->next_calendar_id = std::max(m_workspace->next_calendar_id, id + 1);
    m_workspace->calendar.push_back(calendar_event_defaults(std::move(event), id));
    return id;
}

// Gives a copy made under the lock, so later requests do not change it; without a store it is an
// empty list and not null.
nlohmann::json FakeCloud::calendar_events() const
{
    if (!m_workspace)
        return nlohmann::json::array();
    std::lock_guard lock(m_workspace->mutex);
    return nlohmann::json(m_workspace->calendar);
}

// Replaces the whole list; its form is not checked, and the route returns it unchanged.
void FakeCloud::set_calendars(nlohmann::json calendars)
{
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    std::lock_guard lock(m_workspace->mutex);
    m_workspace->calendars = std::move(calendars);
}

// As with the calendars, the new list takes the place of the old one, and events that refer to a
// category are not touched.
void FakeCloud::set_categories(nlohmann::json categories)
{
    if (!m_workspace)
        m_workspace = std::make_shared<WorkspaceStore>();
    std::lock_guard lock(m_workspace->mutex);
    m_workspace->categories = std::move(categories);
}

} // namespace qv::testing
