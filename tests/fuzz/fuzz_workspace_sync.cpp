// What the note sync reads from the cloud and from its cursor file: events and note bodies
// that read write back to answers that read the same, cursor files that read write back as
// the same cursors, and every refusal is the sync's own JSON error.
#include <string>

#include "fuzz_check.h"
#include "workspace_sync/note_events.h"
#include "workspace_sync/workspace_client.h"
#include "workspace_sync/workspace_cursor.h"

using qv::Json;
using qv::fuzz::check;
namespace ws = qv::workspace_sync;

namespace {

// Used for refusals from both events and note: the error must carry the JSON code and the sync's
// own message text. `what` names the check, so a failure shows which reader refused.
void json_error(const qv::Error& e, const char* what)
{
    check(e.code == ws::kind::JSON, what);
    qv::fuzz::check_error(e.message, { "VORA JSON parse: " }, what);
}

// Accepted events are rebuilt from their four fields and parsed once more. The member names
// written here have to match those parse_events reads, or the second read fails.
void events(std::string_view text)
{
    auto read = ws::parse_events(text);
    if (!read)
        return json_error(read.error(), "event error");
    Json answer = Json::array();
    for (const auto& e : *read)
        answer.push_back({ { "event_id", e.event_id }, { "note_id", e.note_id }, { "subkey", e.subkey },
            { "event_kind", e.event_kind } });
    auto again = ws::parse_events(answer.dump());
    // Sizes are compared first because the loop indexes both lists with the same i.
    check(again && again->size() == read->size(), "events do not read back");
    for (size_t i = 0; i < read->size(); ++i)
        check((*again)[i].event_id == (*read)[i].event_id && (*again)[i].note_id == (*read)[i].note_id
                && (*again)[i].subkey == (*read)[i].subkey && (*again)[i].event_kind == (*read)[i].event_kind,
            "an event reads back as another");
}

void note(std::string_view text)
{
    auto read = ws::read_note(text);
    if (!read)
        return json_error(read.error(), "note error");
    check(read->is_object(), "subkeys not a map");
    // read_note returns name to bare value, so the wrapper goes back on: {"a": 5} becomes {"a":
    // {"value": 5, "version": 1}}. Starting from an empty object keeps a note without subkeys an
    // object, not null.
    Json subkeys = Json::object();
    for (const auto& [name, value] : read->items())
        subkeys[name] = { { "value", value }, { "version", 1 } };
    auto again = ws::read_note(Json { { "note_id", "n" }, { "subkeys", subkeys } }.dump());
    check(again && *again == *read, "a note reads back as another");
}

void cursors(std::string_view text)
{
    // These refusals are plain parser texts without the sync's prefix, so json_error does not fit
    // here.
    auto read = qv::workspace_cursor::parse_cursor_file(text);
    if (!read) {
        qv::fuzz::check_error(read.error().message,
            { "parse error", "EOF while parsing a value at ", "nested deeper than ", "duplicate field `",
                "number overflow", "invalid length ", "invalid type: ", "invalid value: " },
            "cursor file error text");
        return;
    }
    auto again = qv::workspace_cursor::parse_cursor_file(qv::workspace_cursor::write_cursor_file(*read));
    check(again && *again == *read, "cursors read back as others");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    events(text);
    note(text);
    cursors(text);
    (void)qv::workspace_cursor::user_id_from_jwt(text);
    // The user id read just above is dropped: that call is there to show that it returns on
    // whatever text comes in.
    return 0;
}
