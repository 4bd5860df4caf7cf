#include "core/env_internal.h"

#include <windows.h>

#include "core/text.h"
#include "core/wide_win32.h"

namespace qv::env::platform {

// The wide block: the narrow one would be in the code page, not UTF-8.
std::vector<std::pair<std::string, std::string>> process_environment()
{
    std::vector<std::pair<std::string, std::string>> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (!block)
        return out;
    for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
        std::wstring_view entry(e);
        // Entries such as "=C:=C:\dir" (a drive's current folder) start with "=": no variable.
        auto eq = entry.find(L'=', 1);
        if (eq == std::wstring_view::npos || entry.front() == L'=')
            continue;
        out.emplace_back(win32::narrow(entry.substr(0, eq)), win32::narrow(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return out;
}

std::string lookup_key(std::string_view name) { return text::ascii_upper(name); }

} // namespace qv::env::platform
