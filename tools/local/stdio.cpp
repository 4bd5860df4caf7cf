/*
 * Reads standard input to its end as checked UTF-8 and writes text to a descriptor piece by piece,
 * both carrying on after an interrupted call.
 */
#include "local/stdio.h"

#include <cerrno>

#include <unistd.h>

#include "core/text.h"
#include "core/utf8.h"

namespace tools::local {

qv::Result<std::string> read_stdin_text()
{
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return qv::fail(qv::text::os_error(errno));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    // Checked on the whole text, since a character may be split between two reads.
    if (!qv::utf8::is_valid(data))
        return qv::fail("stream did not contain valid UTF-8");
    return data;
}

void write_fd(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Stopping on 0 as well keeps a write without progress from looping forever.
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace tools::local
