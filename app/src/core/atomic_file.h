#pragma once
// Durable whole-file replacement: temporary file in the same folder, write, fsync, rename,
// fsync of the folder (the syncs left out when a caller asks for InPlace). A failed fsync fails
// the save and leaves the old file in place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "core/error.h"

namespace qv::fs {

// Mode for files that hold a token or a secret, and for their folders.
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;
inline constexpr mode_t PRIVATE_DIR_MODE = 0700;

// Whether a replacement must survive a crash of the system. InPlace skips both syncs, for a file
// that only matters while the processes that use it run (a crash ends them too); the
// replacement is still one rename, so a reader sees the old or the new contents.
enum class Durability : uint8_t {
    Synced,
    InPlace,
};

// Replaces `path` with `data`. The file is created with `mode` (not widened by the umask
// afterwards: the mode is set on the temporary file before any byte is written).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644,
                               Durability durability = Durability::Synced);

// A replacement written and synced beside its target but not yet in place, so a caller can
// stage several files and put them in place only once every one was written. Dropped
// without `commit`, it removes its temporary file.
class StagedFile {
public:
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the temporary file over the target (never following a link there) and syncs
    // the folder.
    Result<void> commit();

private:
    friend Result<StagedFile> stage_file_at(int, const std::string&, std::string_view, mode_t);
    friend Result<void> write_file_atomic(const std::filesystem::path&, std::string_view, mode_t, Durability);
    StagedFile(int dir, std::string name, std::string tmp, std::string shown_dir, bool synced);
    static Result<StagedFile> stage(int dir_fd, const std::string& name, std::string_view data, mode_t mode,
                                    const std::string& shown_dir, bool synced = true);

    int m_dir = -1; // owned
    std::string m_name;
    std::string m_tmp;
    std::string m_shown_dir; // folder prefix for messages, may be empty
    bool m_synced = true;
};

// Writes `data` with exactly `mode` into a new temporary file inside the folder `dir_fd`
// (any descriptor of it, O_PATH included) and fsyncs it. `name` is the target's name in
// that folder. Errors from system calls carry the error number in `os_error`.
Result<StagedFile> stage_file_at(int dir_fd, const std::string& name, std::string_view data, mode_t mode);

// Creates the folder and its missing parents, each with `mode` as the umask narrows it (a
// private folder is reached through private parents; nothing comes out wider than the umask
// lets it). An existing folder is left as it is unless `tighten` is set, which takes from it
// the permission bits `mode` does not grant.
Result<void> ensure_dir(const std::filesystem::path& path, mode_t mode = 0755, bool tighten = false);

// Removes what writers of `final_name` in `dir` left behind when they died between creating
// their temporary file and renaming it: only names write_file_atomic makes for that final
// name, only regular files, only those last written before this process started. Returns how
// many went; a folder that cannot be read counts as none.
size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view final_name);
// The same for every final name `ours` accepts.
size_t remove_stale_temporaries(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours);
// What remove_stale_temporaries would remove, left in place.
std::vector<std::filesystem::path> stale_temporaries(const std::filesystem::path& dir,
                                                     const std::function<bool(std::string_view)>& ours);

// Keeps `bytes`, what stood at `path` before a rewrite that would lose them, in a new private
// file beside it, "<path>.bak-<epoch seconds>" ("-2", "-3", ... appended when that is taken),
// and says where on standard error and in the log. Returns the copy's path.
Result<std::filesystem::path> keep_previous_copy(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. Error message: the system error text, its number in `os_error`.
Result<std::string> read_file(const std::filesystem::path& path);
// The same for a file that must be a regular one: a FIFO, a device or a socket at the path is
// refused at once (code "not_regular"), never opened for a blocking read.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Test fault switch: when set, the next fsync in write_file_atomic fails with EIO.
void fail_next_fsync_for_tests(bool on = true);
// Test fault switch: when set, the next write of file data in write_file_atomic fails with ENOSPC.
void fail_next_write_for_tests(bool on = true);

} // namespace qv::fs
