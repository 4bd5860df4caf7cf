#include "local/program_start.h"

#include <string>

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

#include "core/env.h"
#include "local/bash_run.h"

namespace tools::local {

void prepare_streams()
{
    for (int fd = 0; fd <= 2; ++fd)
        ::_setmode(fd, _O_BINARY);
}

void prepare_network()
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
}

void prepare_tool_process()
{
    // No tool needs a login token, and the commands we run are the model's.
    for (auto name : TOKEN_VARIABLES) {
        std::string n(name);
        ::SetEnvironmentVariableA(n.c_str(), nullptr);
        ::_putenv((n + "=").c_str());
        qv::env::unset(n);
    }
    prepare_streams();
}

} // namespace tools::local
