// The workspace: an event history and notes with versioned subkeys (a PUT of a subkey adds an
// event, as the cloud does). Saved as "workspace".

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "support/fake_cloud/routes.h"

namespace qv::testing {
namespace {

    // Serves a user's event history and notes from one in-memory store, and saves and restores
    // that store as one document. Requests come in through the routes and direct calls through the
    // FakeCloud methods at the end; both look the store up by its type and hold its mutex while
    // they touch it. A PUT raises a subkey's version and appends an event under one lock, and the
    // poll route hands out the events past the caller's cursor. The direct methods do these halves
    // separately: one appends an event, another sets a value.
    struct NoteStore {
        std::mutex mutex;
        std::vector<nlohmann::json> events;
        // note id -> subkey -> {value, version}
        std::map<std::string, std::map<std::string, std::pair<nlohmann::json, int64_t>>> notes;

        // The caller must already hold `mutex`, which is not recursive. An id is the event's
        // position in the history plus one (with three events held, the next gets 4), so ids stay
        // unique and rising only while events are appended and not removed.
        int64_t add_event_locked(const std::string& note_id, const std::string& subkey, const std::string& kind)
        {
            int64_t id = static_cast<int64_t>(events.size()) + 1;
            events.push_back(
                { { "event_id", id }, { "note_id", note_id }, { "subkey", subkey }, { "event_kind", kind } });
            return id;
        }
    };

} // namespace

namespace fake_cloud {

    void workspace_routes(FakeCloud& cloud)
    {
        auto store = cloud.state<NoteStore>();
        cloud.keep(
            "workspace",
            [store] {
                std::lock_guard lock(store->mutex);
                // Made an object at once, so a store without notes is saved as {} and not as null.
                // A subkey "body" of note "n1" that was written twice becomes {"n1": {"body":
                // {"value": ..., "version": 2}}}.
                nlohmann::json notes = nlohmann::json::object();
                for (const auto& [id, subkeys] : store->notes)
                    for (const auto& [name, entry] : subkeys)
                        notes[id][name] = { { "value", entry.first }, { "version", entry.second } };
                return nlohmann::json { { "events", store->events }, { "notes", notes } };
            },
            [store](const nlohmann::json& saved) {
                // Everything is read into locals before the store is touched: `at` and `get` throw
                // on a missing key or a wrong type, and the store then still holds what it had.
                // What is read replaces the old content; nothing is merged.
                auto events = saved.at("events").get<std::vector<nlohmann::json>>();
                std::map<std::string, std::map<std::string, std::pair<nlohmann::json, int64_t>>> notes;
                for (const auto& [id, subkeys] : saved.at("notes").items())
                    for (const auto& [name, entry] : subkeys.items())
                        notes[id][name] = { entry.at("value"), entry.at("version").get<int64_t>() };
                std::lock_guard lock(store->mutex);
                store->events = std::move(events);
                store->notes = std::move(notes);
            });
        // Up to 50 events after the cursor. With none, a long poll (timeout_seconds above 1) is held
        // a moment before its empty answer, so a client that polls again at once does not spin.
        cloud.on("GET", "/v1/users/me/workspace/poll", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            int64_t since = 0;
            if (auto v = query_value(req.query, "since_event_id"))
                since = std::stoll(*v);
            int timeout = 0;
            if (auto v = query_value(req.query, "timeout_seconds"))
                timeout = std::stoi(*v);
            nlohmann::json page = nlohmann::json::array();
            {
                std::lock_guard lock(store->mutex);
                // Events lie in id order, so a page holds the oldest unseen ones: with 120 events
                // and cursor 0 it carries 1 to 50, and the next poll from 50 gets 51 to 100.
                for (const auto& e : store->events) {
                    if (e["event_id"].get<int64_t>() > since)
                        page.push_back(e);
                    if (page.size() >= 50)
                        break;
                }
            }
            if (page.empty()) {
                Reply r = empty(204);
                if (timeout > 1)
                    r.delay = std::chrono::milliseconds(300);
                return r;
            }
            return Reply::json(200, page);
        });
        cloud.on("GET", "/v1/users/me/workspace/notes/{id}", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto id = segments(req.path).back();
            std::lock_guard lock(store->mutex);
            // `find` and not `[]`, which would create the note it was asked about and turn the
            // next 404 into an empty 200.
            auto it = store->notes.find(id);
            if (it == store->notes.end())
                return Reply::json(404, { { "detail", "note not found" } });
            nlohmann::json subkeys = nlohmann::json::object();
            for (const auto& [name, entry] : it->second)
                subkeys[name] = { { "value", entry.first }, { "version", entry.second } };
            return Reply::json(200, { { "note_id", id }, { "subkeys", subkeys } });
        });
        // One subkey, as an agent run's report reads it back: {"value", "version"}.
        cloud.on("GET", "/v1/users/me/workspace/notes/{id}/{subkey}", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            // The last two parts of the path are the note id and the subkey.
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
        cloud.on("PUT", "/v1/users/me/workspace/notes/{id}/{subkey}", [store](const RecordedRequest& req) {
            if (!authorised(req))
                return not_authenticated();
            auto parts = segments(req.path);
            auto subkey = parts.back();
            auto id = parts[parts.size() - 2];
            // With exceptions turned off, a body that does not parse (an empty one too) comes back
            // discarded and gets the 422. Any valid JSON is stored whole as the value, not just an
            // object.
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_discarded())
                return Reply::json(422, { { "detail", "body must be JSON" } });
            std::lock_guard lock(store->mutex);
            // `[]` creates the note and the subkey at need with version 0, so the first PUT
            // answers 1 and the second 2. The lock is held until the event is added, so a poll
            // that shows the event is followed by reads of the new value.
            auto& entry = store->notes[id][subkey];
            entry.first = body;
            entry.second += 1;
            store->add_event_locked(id, subkey, "upsert");
            return Reply::json(200, { { "version", entry.second } });
        });
    }

} // namespace fake_cloud

// Adds to the history alone: no note is created or changed, and the note id need not exist.
int64_t FakeCloud::add_workspace_event(const std::string& note_id, const std::string& subkey, const std::string& kind)
{
    auto store = state<NoteStore>();
    std::lock_guard lock(store->mutex);
    return store->add_event_locked(note_id, subkey, kind);
}

// Raises the version as a PUT does but adds no event, so polling clients are not told of the
// change.
void FakeCloud::set_note_subkey(const std::string& note_id, const std::string& subkey, nlohmann::json value)
{
    auto store = state<NoteStore>();
    std::lock_guard lock(store->mutex);
    auto& entry = store->notes[note_id][subkey];
    entry.first = std::move(value);
    entry.second += 1;
}

// Null means the note is unknown. Otherwise the answer maps each subkey to its bare value, without
// the version.
nlohmann::json FakeCloud::note_subkeys(const std::string& note_id) const
{
    auto store = state<NoteStore>();
    std::lock_guard lock(store->mutex);
    auto it = store->notes.find(note_id);
    if (it == store->notes.end())
        return nullptr;
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, entry] : it->second)
        out[name] = entry.first;
    return out;
}

} // namespace qv::testing
