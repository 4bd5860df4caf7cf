#include "local/program_start.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/env.h"
#include "local/bash_run.h"

extern char** environ;

namespace tools::local {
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

// The commands we run are the model's: none may read our memory (a non-dumpable process is
// closed to ptrace and to /proc/<pid>/environ, mem and the like for its own user), and the
// login tokens leave our environment. /proc/<pid>/environ shows the block we were started
// with whatever unsetenv does to `environ`, so their bytes are wiped where they lie. No tool
// needs a token.
void harden_process()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::vector<std::pair<char*, size_t>> wipe;
    for (char** e = environ; *e; ++e)
        for (auto name : TOKEN_VARIABLES)
            if (std::strncmp(*e, name.data(), name.size()) == 0 && (*e)[name.size()] == '=')
                wipe.emplace_back(*e, std::strlen(*e));
    for (auto name : TOKEN_VARIABLES) {
        std::string n(name);
        ::unsetenv(n.c_str());
        qv::env::unset(n);
    }
    for (auto [text, size] : wipe)
        ::explicit_bzero(text, size);
}

} // namespace

void prepare_streams() { std::signal(SIGPIPE, SIG_IGN); }

void prepare_network() {}

void prepare_tool_process()
{
    harden_process();
    prepare_streams();
    ensure_standard_fds();
}

} // namespace tools::local
