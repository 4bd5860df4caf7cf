// The "workspace-sync" thread: settles the cursor (resume or seed), then long-polls the
// cloud for workspace events after it and hands each one to the note exchange.

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "workspace_sync/note_events.h"
#include "workspace_sync/workspace_client.h"
#include "workspace_sync/workspace_cursor.h"

namespace qv::workspace_sync {
namespace {

using namespace std::chrono_literals;

constexpr int SEED_MAX_REQUESTS = 200;
constexpr size_t SEED_PAGE = 50;
constexpr std::chrono::milliseconds BACKOFF_START { 500 };
constexpr std::chrono::milliseconds BACKOFF_CAP { 60000 };
constexpr std::chrono::milliseconds LOGIN_WAIT { 30000 };
constexpr std::chrono::milliseconds IDLE_WAIT { 10000 };

std::unexpected<Error> err(Error e) { return std::unexpected(std::move(e)); }

Result<int64_t> read_i64(const Json& v)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(v.get<uint64_t>());
    return failf("invalid type: {}, expected i64", v.type_name());
}

Result<WorkspaceEvent> read_event(const Json& v)
{
    static const char* KEYS[] = { "event_id", "note_id", "subkey", "event_kind" };
    Json fields[4];
    if (v.is_array()) {
        if (v.size() != 4)
            return failf("invalid length {}, expected struct WorkspaceEvent with 4 elements", v.size());
        for (size_t i = 0; i < 4; ++i)
            fields[i] = v[i];
    } else if (v.is_object()) {
        for (size_t i = 0; i < 4; ++i) {
            auto it = v.find(KEYS[i]);
            if (it == v.end())
                return failf("missing field `{}`", KEYS[i]);
            fields[i] = *it;
        }
    } else {
        return failf("invalid type: {}, expected struct WorkspaceEvent", v.type_name());
    }
    WorkspaceEvent e;
    e.event_id = TRY(read_i64(fields[0]));
    for (size_t i = 1; i < 4; ++i)
        if (!fields[i].is_string())
            return failf("invalid type: {}, expected a string", fields[i].type_name());
    e.note_id = fields[1].get<std::string>();
    e.subkey = fields[2].get<std::string>();
    e.event_kind = fields[3].get<std::string>();
    return e;
}

// Whether the in-memory cursor moved: it never goes back, so an event listed after a
// later one cannot make the next poll replay what was applied.
void advance(std::atomic<int64_t>& cursor, int64_t id)
{
    int64_t seen = cursor.load();
    while (id > seen && !cursor.compare_exchange_weak(seen, id)) {
    }
}

void seed(Shared& shared)
{
    int64_t since = 0;
    int64_t highest = 0;
    for (int request = 0; request < SEED_MAX_REQUESTS; ++request) {
        auto page = poll_events(shared.cloud, since, 1, shared.options.seed_limit);
        if (!page) {
            shared.say(fmt::format("[workspace-sync] could not seed cursor ({}); falling back to full replay", page.error().message));
            return;
        }
        if (page->empty())
            break;
        for (const auto& e : *page)
            highest = std::max(highest, e.event_id);
        int64_t last = page->back().event_id;
        if (last <= since)
            break;
        since = last;
        if (page->size() < SEED_PAGE)
            break;
    }
    shared.last_event_id = highest;
    shared.say(fmt::format("[workspace-sync] cursor seeded to event {} (skipping history)", highest));
}

void settle_cursor(Shared& shared, const std::optional<std::filesystem::path>& dir, const std::string& token)
{
    if (token.empty())
        return;
    auto user = workspace_cursor::user_id_from_jwt(token);
    if (dir) {
        auto stored = workspace_cursor::load_cursor(*dir, user, shared.console);
        if (stored && *stored > 0) {
            shared.last_event_id = *stored;
            shared.say(fmt::format("[workspace-sync] resuming from persisted cursor (event {})", *stored));
            return;
        }
    }
    seed(shared);
}

} // namespace

Result<std::vector<WorkspaceEvent>> parse_events(std::string_view body)
{
    auto doc = parse_json_refusing_duplicates(body);
    if (!doc)
        return err(workspace_error::json(doc.error().message));
    if (!doc->is_array())
        return err(workspace_error::json(fmt::format("invalid type: {}, expected a sequence", doc->type_name())));
    std::vector<WorkspaceEvent> out;
    out.reserve(doc->size());
    for (const auto& item : *doc) {
        auto e = read_event(item);
        if (!e)
            return err(workspace_error::json(e.error().message));
        out.push_back(std::move(*e));
    }
    return out;
}

Result<std::vector<WorkspaceEvent>> poll_events(const cloud::Client& cloud, int64_t since, int wait_seconds,
                                                  std::chrono::milliseconds limit)
{
    auto path = fmt::format("/v1/users/me/workspace/poll?since_event_id={}&timeout_seconds={}", since, wait_seconds);
    // The bearer token must never follow a redirect to wherever it points.
    auto req = cloud::Request::get(path, { .timeout = limit });
    req.wording = workspace_error::of;
    auto resp = TRY(cloud.send(req));
    if (resp.status == 204 || text::is_blank(resp.body))
        return std::vector<WorkspaceEvent> {};
    return parse_events(resp.body);
}

void sync_loop(std::shared_ptr<Shared> shared, std::optional<std::filesystem::path> cursor_dir, std::string start_token)
{
    settle_cursor(*shared, cursor_dir, start_token);
    auto delay = BACKOFF_START;
    while (shared->running) {
        std::string token = shared->token();
        if (token.empty()) {
            shared->sleep(IDLE_WAIT);
            continue;
        }
        auto user = workspace_cursor::user_id_from_jwt(token);
        // The poll and its notes on one connection of their own.
        NotePass pass;
        NoteContext ctx { shared->cloud.on_one_connection(), shared.get(), &pass };
        auto events = poll_events(ctx.cloud, shared->last_event_id.load(), 30, shared->options.poll_limit);
        if (events) {
            delay = BACKOFF_START;
            for (const auto& e : *events) {
                advance(shared->last_event_id, e.event_id);
                if (cursor_dir)
                    workspace_cursor::save_cursor(*cursor_dir, user, e.event_id, shared->console);
                if (auto note = handle_event(ctx, e)) {
                    shared->tasks_processed += 1;
                    shared->say(fmt::format("[workspace-sync] processed note {}", *note));
                }
            }
            continue;
        }
        if (events.error().code == kind::NOT_LOGGED_IN) {
            shared->sleep(LOGIN_WAIT);
            continue;
        }
        shared->say(fmt::format("[workspace-sync] poll error: {} (backing off {}ms)", events.error().message, delay.count()));
        shared->sleep(delay);
        delay = std::min(delay * 2, BACKOFF_CAP);
    }
    shared->say("[workspace-sync] loop exiting");
}

} // namespace qv::workspace_sync
