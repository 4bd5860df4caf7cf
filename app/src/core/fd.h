#pragma once
// An owned file descriptor, closed when it goes, and reading one to its end.

#include <cstddef>
#include <string>
#include <utility>

#include <unistd.h>

#include "core/error.h"

namespace qv {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Reads up to `limit` bytes (and one more, so the caller can see that there were more). A
// failure carries the system's text and error number.
Result<std::string> read_all(int fd, size_t limit);

} // namespace qv
