/*
 * Opens both logs and passes them to the client as descriptors 1 and 2. create yields either both
 * files or an error; spawn leaves the descriptors with the object, and close, which the destructor
 * calls too, releases them.
 */
#include "worker/client_logs.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::agent::worker {
namespace {

Result<int> create_log(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        return failf("creating {}: {}", path.string(), text::os_error(err));
    }
    return fd;
}

} // namespace

Result<ClientLogs> ClientLogs::create(const std::filesystem::path& out, const std::filesystem::path& err)
{
    int out_fd = TRY(create_log(out));
    auto err_fd = create_log(err);
    // No ClientLogs owns the first descriptor yet, so it is closed by hand.
    if (!err_fd) {
        ::close(out_fd);
        return std::unexpected(err_fd.error());
    }
    return ClientLogs(out_fd, *err_fd);
}

Result<std::unique_ptr<proc::Child>> ClientLogs::spawn(proc::SpawnOptions o) const
{
    o.stdout_mode = proc::Stdio::Inherit;
    o.stderr_mode = proc::Stdio::Inherit;
    // The logs become the client's streams; dup2 leaves the copies open across the exec.
    int out_fd = static_cast<int>(m_out), err_fd = static_cast<int>(m_err);
    // Captures plain numbers rather than this object; a failed dup2 hands its errno back to the
    // process layer.
    o.before_exec = [out_fd, err_fd]() -> int {
        if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0)
            return errno;
        return 0;
    };
    return proc::spawn(std::move(o));
}

void ClientLogs::close()
{
    // -1 marks a closed slot, so a second close does nothing.
    for (intptr_t* fd : { &m_out, &m_err }) {
        if (*fd >= 0)
            ::close(static_cast<int>(*fd));
        *fd = -1;
    }
}

} // namespace qv::agent::worker
