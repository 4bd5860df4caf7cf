#pragma once
// The task exchange with the phone through note subkeys: a "request" describes a task, the
// desktop claims it in "status", acknowledges it in "result" and marks it done, or records
// that it waits for the phone's "approval".

#include <optional>
#include <string>
#include <unordered_map>

#include "core/json.h"
#include "workspace_sync/workspace_client.h"

namespace qv::workspace_sync {

// One poll's pass over its events: each note as last read, with the desktop's own writes
// applied, so a note named by several events is fetched once. A failed write drops the note:
// what the cloud holds then is not known.
struct NotePass {
    std::unordered_map<std::string, Json> notes;
};

// What handle_event needs besides the event: the client its requests go through (a poll's is
// on the poll's one connection), whose clock stamps the times it writes.
struct NoteContext {
    cloud::Client cloud;
    Shared* shared = nullptr; // console, time limits
    NotePass* pass = nullptr; // none: every event fetches its note
};

// The note's id when its task was claimed, acknowledged and marked done; nothing otherwise.
// Never fails: problems are console lines.
std::optional<std::string> handle_event(const NoteContext& ctx, const WorkspaceEvent& event);

// PUT of one subkey's JSON value. Ids and subkeys travel percent-encoded as path segments.
Result<void> write_subkey(const NoteContext& ctx, const std::string& note_id, const std::string& subkey,
                            const Json& value);

// The subkeys (name -> value) of a note's body as the cloud sends it.
Result<Json> read_note(std::string_view body);

// The note's subkeys (name -> value), as the cloud answers them (or as the pass holds them).
Result<Json> fetch_note(const NoteContext& ctx, const std::string& note_id);

} // namespace qv::workspace_sync
