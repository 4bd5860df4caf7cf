#pragma once
// An advisory lock (flock) on a lock file beside a shared file, so that the read-modify-write
// cycles of different processes (the desktop, qv-dispatch, the companion programs) take turns
// instead of dropping each other's changes. It is taken in addition to the in-process lock of
// the file's owner, which orders the threads of one process.

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "core/atomic_file.h"
#include "core/error.h"

namespace qv::fs {

class FileLock {
public:
    // Waits until this process holds the lock of `path`. The lock file, "." + the file's name +
    // ".lock" in the same folder, is created 0600 when missing and never removed (removing it
    // would let two holders lock two different files); the folder is created 0700 when missing.
    static Result<FileLock> acquire(const std::filesystem::path& path);
    static std::filesystem::path lock_file_for(const std::filesystem::path& path);

    // Holds nothing.
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    bool held() const { return m_fd >= 0; }

private:
    explicit FileLock(int fd) : m_fd(fd) {}
    void release();
    int m_fd = -1;
};

// write_file_atomic while holding the lock of `path`, for a file whose writers live in several
// processes and whose stale temporaries are removed under that lock.
Result<void> write_file_atomic_locked(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                      Durability durability = Durability::Synced);

// Removes the stale temporaries of `file` (see remove_stale_temporaries) while holding its
// lock, so that a writer of another process that is still between its temporary file and the
// rename keeps its file. The lock (and its lock file) is taken only when there is something
// to remove. Returns how many went.
size_t remove_stale_temporaries_of(const std::filesystem::path& file);

} // namespace qv::fs
