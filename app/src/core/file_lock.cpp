#include "core/file_lock.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/atomic_file.h"

namespace qv::fs {

std::filesystem::path FileLock::lock_file_for(const std::filesystem::path& path)
{
    return path.parent_path() / ("." + path.filename().string() + ".lock");
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path)
{
    auto lock_path = lock_file_for(path);
    if (auto dir = lock_path.parent_path(); !dir.empty())
        TRY(ensure_dir(dir, PRIVATE_DIR_MODE));
    // O_NOFOLLOW: a link planted at the lock's name is refused, never followed.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, PRIVATE_FILE_MODE);
    if (fd < 0)
        return failf("lock {}: {}", lock_path.string(), std::strerror(errno));
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failf("lock {}: {}", lock_path.string(), std::strerror(errno));
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    // Closing the only descriptor of the open file drops the lock.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<void> write_file_atomic_locked(const std::filesystem::path& path, std::string_view data, mode_t mode,
                                      Durability durability)
{
    auto lock = TRY(FileLock::acquire(path));
    return write_file_atomic(path, data, mode, durability);
}

size_t remove_stale_temporaries_of(const std::filesystem::path& file)
{
    auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    auto ours = [name = file.filename().string()](std::string_view final_name) { return final_name == name; };
    if (stale_temporaries(dir, ours).empty())
        return 0;
    auto lock = FileLock::acquire(file);
    if (!lock)
        return 0;
    return remove_stale_temporaries(dir, ours);
}

} // namespace qv::fs
