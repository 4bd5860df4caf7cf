/*
 * Opens a path without waiting, judges the opened descriptor by its fstat mode and hands out an
 * owner only for a regular file. The owner can be moved but not copied, and -1 marks one that
 * holds nothing. Reading starts at the descriptor's current offset and runs to the end, so reading
 * again finds only what was added since.
 */
#include "core/regular_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

namespace qv::fs {

namespace {

std::unexpected<Error> os_fail(int err)
{
    Error e(text::os_error(err), err == ENOENT ? "not_found" : "io");
    e.os_error = err;
    return std::unexpected(std::move(e));
}

} // namespace

std::string_view file_kind_name(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "named pipe";
    if (S_ISSOCK(mode))
        return "socket";
    if (S_ISCHR(mode))
        return "character device";
    if (S_ISBLK(mode))
        return "block device";
    if (S_ISDIR(mode))
        return "folder";
    return "special file";
}

Result<RegularFile> RegularFile::open(const std::filesystem::path& path)
{
    // O_NONBLOCK: opening a pipe with no writer, or some devices, would otherwise wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return os_fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return os_fail(err);
    }
    // `file` owns the descriptor from here on, so the returns below close it.
    RegularFile file(fd, static_cast<uint64_t>(st.st_size), st.st_mode);
    if (!S_ISREG(st.st_mode))
        return fail(fmt::format("is a {}, not a regular file", file_kind_name(st.st_mode)), "not_regular");
    // O_NONBLOCK was needed only for the open; the other flags are kept.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return os_fail(errno);
    return file;
}

RegularFile::RegularFile(RegularFile&& other) noexcept : m_fd(other.m_fd), m_size(other.m_size), m_mode(other.m_mode)
{
    other.m_fd = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_size = other.m_size;
        m_mode = other.m_mode;
        other.m_fd = -1;
    }
    return *this;
}

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::string> RegularFile::read_all(uint64_t max_bytes)
{
    auto too_large = [&] { return fail(fmt::format("is larger than {} bytes", max_bytes), "too_large"); };
    // Refuses early by the size at open; the loop below counts the bytes that really arrive.
    if (m_size > max_bytes)
        return too_large();
    std::string out;
    out.reserve(static_cast<size_t>(m_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_fail(errno);
        }
        if (n == 0)
            return out;
        // Checked before appending: with max_bytes 10 and 8 bytes held, 2 more pass and 3 are
        // refused.
        if (out.size() + static_cast<size_t>(n) > max_bytes)
            return too_large();
        out.append(buf, static_cast<size_t>(n));
    }
}

} // namespace qv::fs
