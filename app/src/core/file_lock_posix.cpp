/*
 * Takes the lock by opening the lock file and blocking in flock, with no time limit, until other
 * holders are gone.
 */
#include "core/file_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/atomic_file.h"

namespace qv::fs {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path)
{
    auto lock_path = lock_file_for(path);
    if (auto dir = lock_path.parent_path(); !dir.empty())
        TRY(ensure_dir(dir, PRIVATE_DIR_MODE));
    // O_NOFOLLOW: a link planted at the lock's name is refused, never followed.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE);
    if (fd < 0)
        return failf("lock {}: {}", lock_path.string(), std::strerror(errno));
    // From here on the object owns the descriptor, so the error return below closes it too.
    FileLock lock(fd);
    // A signal can interrupt the wait, which then starts again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failf("lock {}: {}", lock_path.string(), std::strerror(errno));
    }
    return lock;
}

} // namespace qv::fs
