// quorvane-tools <tool_name> [params_json_or_-]: one local tool call per process.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"
#include "core/utf8.h"
#include "local/entry.h"

namespace {

// A closed standard stream would let the next open() take its number, and a child would
// then write into one of our files.
void ensure_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int n = ::open("/dev/null", O_RDWR);
            if (n >= 0 && n != fd) {
                ::dup2(n, fd);
                ::close(n);
            }
        }
}

void write_fd(int fd, std::string_view s)
{
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // a reader that went away is not our failure
        s.remove_prefix(static_cast<size_t>(n));
    }
}

qv::Result<std::string> read_stdin()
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
    if (!qv::utf8::is_valid(data))
        return qv::fail("stream did not contain valid UTF-8");
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    // Writing into a pipe whose reader has gone must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    ensure_standard_fds();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    tools::local::EntryIo io {
        read_stdin,
        [](std::string_view s) { write_fd(STDOUT_FILENO, s); },
        [](std::string_view s) { write_fd(STDERR_FILENO, s); },
    };
    int status = tools::local::run_entry(args, io);
    // Reader threads of a command or a lookup may still run; they end with the process.
    std::fflush(nullptr);
    ::_exit(status);
}
