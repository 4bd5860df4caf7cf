#pragma once
// The read-modify-write cycle on chat.json shared by every writer of this folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace qv::gateway_config::detail {

// What a cycle found on disk.
struct Loaded {
    bool present = false;          // a regular file stood at the path
    std::string bytes;             // its contents, as read
    std::optional<Json> doc;       // the parsed document, when it parsed (writers may move it out)
    std::string parse_error;       // why it did not (invalid UTF-8 included); empty when it parsed
    // The document as parsed would not write back what the file holds (duplicate keys,
    // numbers out of range), so a rewrite must keep a copy first.
    bool lossy = false;
    // It parsed, but as something other than an object (`null` included): a rewrite that
    // replaces it by an object keeps a copy first.
    bool not_an_object = false;
};

// Reads and parses a configuration file. Only a read failure of an existing file is an error.
Result<Loaded> load(const std::filesystem::path& path);

// Marks the running cycle (this thread) as one that discards a value of the user's: a member
// of the wrong type replaced by an empty one, a document that is not an object replaced.
void note_discarded();
// Starts a cycle: clears the mark above.
void begin_cycle();

// Writes a document over `path`: the folder is created 0700 when missing, the file is
// replaced atomically with mode 0600. When the previous contents were unparsable or lossy,
// not an object and replaced by one, or the cycle discarded a value, they are first kept as a
// backup copy beside the file.
Result<void> write(const std::filesystem::path& path, const Json& doc, const Loaded& before);
// Same for files whose previous contents need no backup (our own sidecars).
Result<void> write_plain(const std::filesystem::path& path, const Json& doc);

// Test support: sees the bytes of every successful write of the two functions above.
using WriteObserver = std::function<void(const std::filesystem::path&, std::string_view bytes)>;
void set_write_observer_for_tests(WriteObserver observer);

// Member helpers. `object_member` returns parent[key] as an object, creating it when absent
// and replacing it when of another type (which is noted as discarded unless it was null).
Json& object_member(Json& parent, std::string_view key);
Json& array_member(Json& parent, std::string_view key);
// Replaces a non-object document by an empty object (noted as discarded).
void ensure_object_root(Json& doc);
// parent[key] when parent is an object holding it; nothing otherwise.
const Json* member(const Json& parent, std::string_view key);
Json* member(Json& parent, std::string_view key);
// models.providers.vora, when every level is present.
Json* vora_block(Json& doc);
const Json* vora_block(const Json& doc);

// An environment variable that counts: set, valid UTF-8, not blank; trimmed.
std::optional<std::string> env_counts(std::string_view name);
// A JSON string that is not blank once trimmed, trimmed.
std::optional<std::string> nonblank_string(const Json* value);

// One standard-error line "[quorvane] " + text.
void say(std::string_view text);

// An invalid-data error ("invalid_data").
Error invalid_data(std::string text);

} // namespace qv::gateway_config::detail
