/*
 * Reacts to note events from the cloud by fetching the note, deciding from its subkeys whether the
 * desktop should act, and writing the outcome back as subkeys. handle_event drives this:
 * fetch_note supplies the name-to-value map that read_note has checked and flattened, and
 * write_subkey sends each change. When the context has a pass, both share its stored notes, so
 * later events see earlier writes. The claim must be written before the result, and a failed claim
 * ends the handling.
 */
#include "workspace_sync/note_events.h"

#include <fmt/format.h>

#include "core/url.h"

namespace qv::workspace_sync {
namespace {

constexpr std::string_view DETAILS_TAIL = "(execution is stubbed in v1; Phase 5 wires real handlers)";

// Wraps an Error so that it converts to a Result of whatever type the calling function returns.
std::unexpected<Error> err(Error e) { return std::unexpected(std::move(e)); }

// A note that is not there is the fetch's own failure.
Error fetch_failure(const cloud::Failure& failure)
{
    if (failure.status() == 404)
        return workspace_error::other("note not found");
    return workspace_error::of(failure);
}

// The id is percent-encoded so that a slash or question mark in it stays inside its one path
// segment.
std::string note_path(const std::string& note_id)
{
    return fmt::format("/v1/users/me/workspace/notes/{}", url::percent_encode(note_id));
}

// The JSON type keeps signed and unsigned integers apart, so the upper bound needs its own test:
// 9223372036854775807 passes, 9223372036854775808 does not. Fractions such as 1.0 are not integers
// and fail.
bool is_i64(const Json& v)
{
    return (v.is_number_integer() && !v.is_number_unsigned())
        || (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX));
}

// Accepts an entry as an object with `value` and `version` or as the two-element array [value,
// version]. The version is checked but not returned. A null `value` is accepted, while a missing
// one is an error.
Result<Json> read_entry(const Json& entry)
{
    if (entry.is_array()) {
        if (entry.size() != 2)
            return err(workspace_error::json(fmt::format("invalid length {}, expected struct SubkeyApiEntry with 2 elements", entry.size())));
        if (!is_i64(entry[1]))
            return err(workspace_error::json("invalid type for `version`, expected i64"));
        return entry[0];
    }
    if (!entry.is_object())
        return err(workspace_error::json(fmt::format("invalid type: {}, expected struct SubkeyApiEntry", entry.type_name())));
    if (!entry.contains("value"))
        return err(workspace_error::json("missing field `value`"));
    if (!entry.contains("version"))
        return err(workspace_error::json("missing field `version`"));
    if (!is_i64(entry["version"]))
        return err(workspace_error::json("invalid type for `version`, expected i64"));
    return entry["value"];
}

} // namespace

// Flattens the answer: subkeys of {"request": {"value": {"title": "A"}, "version": 3}} become
// {"request": {"title": "A"}}. The note itself may also come as the array [note_id, subkeys]. One
// bad entry fails the whole note, so callers never decide on a partial one. The note_id is only
// checked for its type, not compared with the id asked for.
Result<Json> read_note(std::string_view body)
{
    auto doc = parse_json_refusing_duplicates(body);
    if (!doc)
        return err(workspace_error::json(doc.error().message));
    Json note_id, subkeys;
    if (doc->is_array()) {
        if (doc->size() != 2)
            return err(workspace_error::json(fmt::format("invalid length {}, expected struct NoteApiResponse with 2 elements", doc->size())));
        note_id = (*doc)[0];
        subkeys = (*doc)[1];
    } else if (doc->is_object()) {
        if (!doc->contains("note_id"))
            return err(workspace_error::json("missing field `note_id`"));
        if (!doc->contains("subkeys"))
            return err(workspace_error::json("missing field `subkeys`"));
        note_id = (*doc)["note_id"];
        subkeys = (*doc)["subkeys"];
    } else {
        return err(workspace_error::json(fmt::format("invalid type: {}, expected struct NoteApiResponse", doc->type_name())));
    }
    if (!note_id.is_string())
        return err(workspace_error::json("invalid type for `note_id`, expected a string"));
    if (!subkeys.is_object())
        return err(workspace_error::json("invalid type for `subkeys`, expected a map"));
    Json out = Json::object();
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
        auto value = read_entry(it.value());
        if (!value)
            return err(value.error());
        out[it.key()] = std::move(*value);
    }
    return out;
}

namespace {

// A member of a subkey's value when the value is an object holding it with the right type.
const Json* member(const Json& subkeys, const char* subkey, const char* name)
{
    // The returned pointer leads into `subkeys`, which must outlive it and stay unchanged
    // meanwhile.
    auto it = subkeys.find(subkey);
    if (it == subkeys.end() || !it->is_object())
        return nullptr;
    auto m = it->find(name);
    return m == it->end() ? nullptr : &*m;
}

std::string text_member(const Json& subkeys, const char* name, std::string fallback)
{
    const Json* m = member(subkeys, "request", name);
    // The fallback covers a missing member or one of another type; an empty string that is present
    // is kept as it is.
    return m && m->is_string() ? m->get<std::string>() : fallback;
}

} // namespace

Result<Json> fetch_note(const NoteContext& ctx, const std::string& note_id)
{
    // A note held by the pass is returned as a copy, without a request.
    if (ctx.pass)
        if (auto it = ctx.pass->notes.find(note_id); it != ctx.pass->notes.end())
            return it->second;
    // Redirects are never followed (the bearer token would go along), so a 3xx answer is an
    // error status like any other that is not a success.
    auto req = cloud::Request::get(note_path(note_id), { .timeout = ctx.shared->options.note_limit });
    req.wording = fetch_failure;
    auto resp = TRY(ctx.cloud.send(req));
    auto note = read_note(resp.body);
    // Only a note that was read successfully is stored, so after a failure the next event for it
    // tries the cloud again.
    if (note && ctx.pass)
        ctx.pass->notes.insert_or_assign(note_id, *note);
    return note;
}

Result<void> write_subkey(const NoteContext& ctx, const std::string& note_id, const std::string& subkey, const Json& value)
{
    std::string body;
    // dump can throw, for one on a string that is not valid UTF-8. That becomes an ordinary error
    // before anything is sent.
    try {
        body = value.dump();
    } catch (const std::exception& e) {
        return err(workspace_error::other(fmt::format("serialize: {}", json_error_text(e))));
    }
    auto req = cloud::Request::with_json("PUT", fmt::format("{}/{}", note_path(note_id), url::percent_encode(subkey)), std::move(body),
                                         { .timeout = ctx.shared->options.note_limit });
    req.headers.emplace_back("X-Quorvane-Device-Id", "desktop:" + desktop_device_id());
    req.wording = workspace_error::of;
    auto resp = ctx.cloud.send(req);
    // The pass must be brought up to date before TRY below returns a failure, or it would keep a
    // note whose cloud state is in doubt. A note the pass does not hold is not added, since a lone
    // subkey would later be taken for the whole note.
    if (ctx.pass) {
        auto it = ctx.pass->notes.find(note_id);
        if (it != ctx.pass->notes.end()) {
            if (resp)
                it->second[subkey] = value;
            else
                ctx.pass->notes.erase(it);
        }
    }
    TRY(resp);
    return {};
}

// The checks run from cheap to costly: the subkey name is tested before any request, so an event
// for another subkey, even the desktop's own "result", costs nothing.
std::optional<std::string> handle_event(const NoteContext& ctx, const WorkspaceEvent& event)
{
    const auto& sub = event.subkey;
    if (sub != "status" && sub != "request" && sub != "approval")
        return std::nullopt;
    auto note = fetch_note(ctx, event.note_id);
    if (!note) {
        ctx.shared->say(fmt::format("[workspace-sync] fetch_note({}) failed: {}", event.note_id, note.error().message));
        return std::nullopt;
    }
    // `note` is this call's own copy, so the pointers taken into it below stay valid while
    // write_subkey changes the pass.
    const Json& subkeys = *note;
    const Json* state_member = member(subkeys, "status", "state");
    std::optional<std::string> state;
    if (state_member && state_member->is_string())
        state = state_member->get<std::string>();

    // A note with a result counts as handled. The one way past is an approval event while the
    // status still says needs_approval.
    if (subkeys.contains("result")) {
        if (!(sub == "approval" && subkeys.contains("status") && state == "needs_approval"))
            return std::nullopt;
    }
    // These states need no more work from here. They also stop a repeat: a second event for a note
    // just finished in the same pass finds "done" and goes no further.
    if (state == "done" || state == "skipped" || state == "in_progress")
        return std::nullopt;
    // While the note waits, only an approval event can move it on; others would just write the
    // same waiting status again.
    if (state == "needs_approval" && sub != "approval")
        return std::nullopt;

    Clock& clock = ctx.cloud.clock();
    const Json* needs = member(subkeys, "request", "needs_approval_for");
    // Only a non-empty array asks for approval, so [] or a missing member lets the task run at
    // once. On the other side only the boolean true approves; the string "true" or the number 1
    // does not.
    bool needs_approval = needs && needs->is_array() && !needs->empty();
    const Json* approved = member(subkeys, "approval", "approved");
    bool is_approved = approved && approved->is_boolean() && approved->get<bool>();
    if (needs_approval && !is_approved) {
        // The list of what needs approval is copied into the status beside the waiting state. A
        // failed write here is ignored, as the answer is nothing either way.
        Json waiting { { "message", "Waiting for phone approval" }, { "required_for", *needs },
                       { "state", "needs_approval" }, { "updated_at", now_iso8601(clock) } };
        (void)write_subkey(ctx, event.note_id, "status", waiting);
        return std::nullopt;
    }

    // Claiming comes before the acknowledgement, so that the note shows in_progress while the
    // result is being written. If the claim cannot be written, no result is sent.
    Json claim { { "claimed_at", now_iso8601(clock) }, { "claimed_by", desktop_device_id() }, { "state", "in_progress" } };
    if (auto claimed = write_subkey(ctx, event.note_id, "status", claim); !claimed) {
        ctx.shared->say(fmt::format("[workspace-sync] claim failed for {}: {}", event.note_id, claimed.error().message));
        return std::nullopt;
    }

    // Missing texts get defaults, so a request holding only the title "A" is summarised as
    // "Acknowledged: A (message)".
    std::string title = text_member(subkeys, "title", "(untitled)");
    std::string message = text_member(subkeys, "text", "");
    std::string kind = text_member(subkeys, "kind", "message");
    std::string at = now_iso8601(clock);
    Json result { { "completed_at", at },
                  { "details", fmt::format("Desktop received the task at {}.\n\nMessage:\n{}\n\n{}", at, message, DETAILS_TAIL) },
                  { "kind", kind },
                  { "summary", fmt::format("Acknowledged: {} ({})", title, kind) } };
    (void)write_subkey(ctx, event.note_id, "result", result);
    Json done { { "completed_at", now_iso8601(clock) }, { "state", "done" } };
    (void)write_subkey(ctx, event.note_id, "status", done);
    return event.note_id;
}

} // namespace qv::workspace_sync
