/*
 * Writes log lines and standard error through one shared write loop; the log file is opened and
 * closed for each line, so no descriptor stays open between calls.
 */
#include "core/log_internal.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/atomic_file.h"

namespace qv::log::platform {
namespace {

// Writes everything, retrying short writes; false on error.
bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the data: after 3 of 10 bytes, the next round sends the
        // remaining 7.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool append_private(const std::filesystem::path& path, std::string_view line)
{
    // O_APPEND moves each write to the current end of the file, so several processes can share the
    // log; the mode counts only when the file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, fs::PRIVATE_FILE_MODE);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, line);
    ::close(fd);
    return ok;
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

} // namespace qv::log::platform
