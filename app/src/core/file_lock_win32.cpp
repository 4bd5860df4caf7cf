#include "core/file_lock.h"

#include <windows.h>

#include <io.h>

#include <fcntl.h>

#include "core/atomic_file.h"
#include "core/wide_win32.h"

namespace qv::fs {

// A byte-range lock over the whole lock file; the handle becomes the descriptor the lock is
// held by, so that closing it drops the lock as on Linux.
Result<FileLock> FileLock::acquire(const std::filesystem::path& path)
{
    auto lock_path = lock_file_for(path);
    if (auto dir = lock_path.parent_path(); !dir.empty())
        TRY(ensure_dir(dir, PRIVATE_DIR_MODE));
    HANDLE h = ::CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failf("lock {}: {}", lock_path.string(), win32::error_text(::GetLastError()));
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR);
    if (fd < 0) {
        ::CloseHandle(h);
        return failf("lock {}: no descriptor for the lock file", lock_path.string());
    }
    FileLock lock(fd);
    OVERLAPPED whole {};
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return failf("lock {}: {}", lock_path.string(), win32::error_text(::GetLastError()));
    return lock;
}

} // namespace qv::fs
