/*
 * Splits the process's own wide command line and narrows each argument after the first. argc and
 * argv are used only when that split fails.
 */
#include "core/program_args.h"

#include <windows.h>

#include <shellapi.h>

#include "core/wide_win32.h"

namespace qv {

std::vector<std::string> program_args(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        if (argc <= 1)
            return {};
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i)
        out.push_back(win32::narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

} // namespace qv
