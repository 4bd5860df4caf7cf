/*
 * Writes log lines and standard error through one loop over WriteFile; the log's handle is closed
 * after each line, while the standard error handle is borrowed from the process and left open.
 */
#include "core/log_internal.h"

#include <windows.h>

namespace qv::log::platform {
namespace {

bool write_all(HANDLE h, std::string_view data)
{
    while (!data.empty()) {
        // WriteFile takes a 32-bit length, so larger text goes out in pieces of at most 0x10000000
        // bytes (256 MiB).
        DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
        if (!::WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0)
            return false;
        data.remove_prefix(written);
    }
    return true;
}

} // namespace

// The file inherits the access rules of its folder in the user's profile.
bool append_private(const std::filesystem::path& path, std::string_view line)
{
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = write_all(h, line);
    ::CloseHandle(h);
    return ok;
}

void write_stderr(std::string_view text)
{
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    // A process without a console can have a null handle here; the text is then dropped.
    if (h && h != INVALID_HANDLE_VALUE)
        (void)write_all(h, text);
}

} // namespace qv::log::platform
