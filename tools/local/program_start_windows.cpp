#include "local/program_start.h"

#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "core/env.h"
#include "local/bash_run.h"

namespace tools::local {

std::vector<std::string> program_arguments(int, char**)
{
    std::vector<std::string> out;
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide)
        return out;
    for (int i = 1; i < n; ++i) {
        int len = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<size_t>(len > 0 ? len - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), len, nullptr, nullptr);
        out.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return out;
}

void prepare_streams()
{
    for (int fd = 0; fd <= 2; ++fd)
        ::_setmode(fd, _O_BINARY);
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
