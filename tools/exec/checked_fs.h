#pragma once
// File operations on a checked target. Every directory on the way is opened from "/" with
// O_NOFOLLOW, and the last name too, so a link put in place after the check (or any link
// at all, since a checked target has none) makes the operation fail instead of leading
// outside the roots.

#include <string>

#include "core/error.h"
#include "exec/path_policy.h"

namespace tools::exec {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The directory that holds the target's last name, and that name ("." for "/").
struct ParentDir {
    Fd dir;
    std::string name;
};

// Errors carry the system's description, "No such file or directory (os error 2)".
// With `create_missing`, missing directories are made (0777 less the umask).
qv::Result<ParentDir> open_parent(const CheckedPath& target, bool create_missing = false);

// openat on the parent with O_NOFOLLOW | O_CLOEXEC added.
qv::Result<Fd> open_in(const ParentDir& parent, int flags, mode_t mode = 0);

// Opens the target itself (O_NOFOLLOW on the last name as well).
qv::Result<Fd> open_checked(const CheckedPath& target, int flags, mode_t mode = 0);

// Reads up to `limit` bytes (and one more, so the caller can see that there were more).
qv::Result<std::string> read_all(int fd, size_t limit);
qv::Result<void> write_all(int fd, std::string_view data);

} // namespace tools::exec
