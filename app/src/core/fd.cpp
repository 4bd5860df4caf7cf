/*
 * Reads a descriptor until its end or until the limit is passed, retrying reads that a signal
 * interrupted.
 */
#include "core/fd.h"

#include <cerrno>

#include "core/text.h"

namespace qv {

Result<std::string> read_all(int fd, size_t limit)
{
    std::string out;
    char buf[65536];
    // At exactly `limit` bytes one more read still happens, which tells a full input from a longer
    // one.
    while (out.size() <= limit) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            Error e(text::os_error(err), "io");
            e.os_error = err;
            return std::unexpected(std::move(e));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

} // namespace qv
