/*
 * Names, moves and releases the lock that acquire() takes, and offers two helpers that write or
 * clean up a file while holding it.
 */
#include "core/file_lock.h"

#include <utility>

#include <unistd.h>

#include "core/atomic_file.h"

namespace qv::fs {

std::filesystem::path FileLock::lock_file_for(const std::filesystem::path& path)
{
    // "/a/b.json" gives "/a/.b.json.lock".
    return path.parent_path() / ("." + path.filename().string() + ".lock");
}

FileLock::FileLock(FileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Without this check a self-move would close the descriptor and lose the lock.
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
    // The named variable keeps the lock until the write below has returned.
    auto lock = TRY(FileLock::acquire(path));
    return write_file_atomic(path, data, mode, durability);
}

size_t remove_stale_temporaries_of(const std::filesystem::path& file)
{
    auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    auto ours = [name = file.filename().string()](std::string_view final_name) { return final_name == name; };
    // This first look runs without the lock; the removal below looks again under it, since the
    // folder may have changed meanwhile.
    if (stale_temporaries(dir, ours).empty())
        return 0;
    auto lock = FileLock::acquire(file);
    if (!lock)
        return 0;
    return remove_stale_temporaries(dir, ours);
}

} // namespace qv::fs
