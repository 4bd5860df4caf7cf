#include "exec/checked_fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/text.h"

namespace tools::exec {
namespace {

std::unexpected<qv::Error> errno_fail(int err)
{
    return std::unexpected<qv::Error>(qv::Error(qv::text::os_error(err), "io"));
}

qv::Result<Fd> open_dir_step(int at, const std::string& name, bool create)
{
    int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return errno_fail(errno);
        fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return errno_fail(errno);
    Fd owned(fd);
    // An O_PATH open of a link with O_NOFOLLOW may hand back the link itself.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno_fail(errno);
    if (S_ISLNK(st.st_mode))
        return errno_fail(ELOOP);
    if (!S_ISDIR(st.st_mode))
        return errno_fail(ENOTDIR);
    return owned;
}

} // namespace

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

qv::Result<ParentDir> open_parent(const CheckedPath& target, bool create_missing)
{
    int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return errno_fail(errno);
    ParentDir out { Fd(root), "." };
    const auto& comps = target.components;
    if (comps.empty())
        return out;
    for (size_t i = 0; i + 1 < comps.size(); ++i)
        out.dir = TRY(open_dir_step(out.dir.get(), comps[i], create_missing));
    out.name = comps.back();
    return out;
}

qv::Result<Fd> open_in(const ParentDir& parent, int flags, mode_t mode)
{
    int fd = ::openat(parent.dir.get(), parent.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno_fail(errno);
    return Fd(fd);
}

qv::Result<Fd> open_checked(const CheckedPath& target, int flags, mode_t mode)
{
    ParentDir parent = TRY(open_parent(target));
    if (target.trailing_slash)
        flags |= O_DIRECTORY;
    return open_in(parent, flags, mode);
}

qv::Result<std::string> read_all(int fd, size_t limit)
{
    std::string out;
    char buf[65536];
    while (out.size() <= limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_fail(errno);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

qv::Result<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_fail(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace tools::exec
