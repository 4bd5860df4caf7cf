#pragma once
// The Files page's four commands over the paths the local tools may touch. Every path goes
// through the tools' own normaliser and allowed-roots check, and the checked target is then
// opened component by component without following a link, so a link swapped in after the
// check cannot lead outside the roots.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::workspace {

inline constexpr uint64_t READ_FILE_DEFAULT_LIMIT = 1048576;
inline constexpr uint64_t IMAGE_MAX_BYTES = 5242880;

struct DirEntry {
    std::string name;
    std::string path;
    std::string kind; // "dir", "file" or "other"
    uint64_t size = 0;
};
QV_RECORD(DirEntry, name, path, kind, size)

struct ListDirResult {
    std::string path;
    std::vector<DirEntry> entries;
};
QV_RECORD(ListDirResult, path, entries)

struct ReadFileResult {
    std::string path;
    std::string content;
    uint64_t bytes = 0;
    bool truncated = false;
};
QV_RECORD(ReadFileResult, path, content, bytes, truncated)

struct ReadImageResult {
    std::string path;
    std::string mime;
    uint64_t bytes = 0;
    std::string data_base64;
};
QV_RECORD(ReadImageResult, path, mime, bytes, data_base64)

// The tools' allowed roots that are folders now, in their order, each folder once (a root
// that is a link to another root's folder is left out): what the Files page can open.
std::vector<std::string> list_allowed_roots();

Result<ListDirResult> list_dir(const std::string& path);
Result<ReadFileResult> read_file(const std::string& path, std::optional<uint64_t> max_bytes);
Result<ReadImageResult> read_image(const std::string& path);
// Starts the desktop opener with the file as its one argument, never through a shell.
Result<void> open_externally(const std::string& path);

// The MIME type of an image extension (ASCII case ignored), or nothing.
std::optional<std::string> image_mime(std::string_view extension);

// Sort order of a listing: folders first, then by Unicode-lower-cased name, stable.
void sort_entries(std::vector<DirEntry>& entries);

// Test fault switch: runs between the size check of a read and the read itself (e.g. to
// grow the file there). Empty: nothing.
void after_examine_for_tests(std::function<void()> hook);

// How long an opener is waited for before it counts as started.
inline constexpr std::chrono::seconds OPENER_WAIT { 5 };

// Starts `program` with `args` (never through a shell) and waits up to OPENER_WAIT for its
// exit status; the one way this subsystem opens things. Failure: code "spawn" with the
// system's text when it could not start, code "exit" saying why when it ended unsuccessfully.
Result<void> start_opener(const std::string& program, const std::vector<std::string>& args);

} // namespace qv::workspace
