#pragma once
// Durable whole-file replacement: temporary file in the same folder, write, fsync, rename,
// fsync of the folder. A failed fsync fails the save and leaves the old file in place.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace qv::fs {

// Mode for files that hold a token or a secret, and for their folders.
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
inline constexpr mode_t PRIVATE_DIR_MODE = 0700;

// Replaces `path` with `data`. The file is created with `mode` (not widened by the umask
// afterwards: the mode is set on the temporary file before any byte is written).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Creates the folder and its missing parents; the last component gets `mode`, the parents
// `mode` as the umask narrows it (a private folder is reached through private parents).
// An existing folder is left as it is unless `tighten` is set, which chmods it to `mode`.
Result<void> ensure_dir(const std::filesystem::path& path, mode_t mode = 0755, bool tighten = false);

// Removes what writers of `final_name` in `dir` left behind when they died between creating
// their temporary file and renaming it: only names write_file_atomic makes for that final
// name, only regular files, only those last written before this process started. Returns how
// many went; a folder that cannot be read counts as none.
size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view final_name);
// The same for every final name `ours` accepts.
size_t remove_stale_temporaries(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours);

// Reads a whole file. Error message: the system error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Test fault switch: when set, the next fsync in write_file_atomic fails with EIO.
void fail_next_fsync_for_tests(bool on = true);
// Test fault switch: when set, the next write of file data in write_file_atomic fails with ENOSPC.
void fail_next_write_for_tests(bool on = true);

} // namespace qv::fs
