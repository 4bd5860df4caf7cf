#pragma once
// An advisory lock (flock) on a lock file beside a shared file, so that the read-modify-write
// cycles of different processes (the desktop, qv-dispatch, the companion programs) take turns
// instead of dropping each other's changes. It is taken in addition to the in-process lock of
// the file's owner, which orders the threads of one process.

#include <filesystem>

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

} // namespace qv::fs
