#include "core/paths.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/wide_win32.h"

namespace qv::paths {

// The user's profile folder is Windows' home directory.
std::optional<std::string> home()
{
    auto value = env::get("USERPROFILE");
    if (!value || !utf8::is_valid(*value))
        return std::nullopt;
    return value;
}

std::optional<std::string> home_nonblank() { return env::get_nonblank("USERPROFILE"); }

// The roaming application-data folder, as the system knows it (not %APPDATA%, which anyone
// may have changed).
Result<std::filesystem::path> data_dir_for(std::string_view identifier)
{
    PWSTR folder = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    std::wstring wide = SUCCEEDED(hr) && folder ? std::wstring(folder) : std::wstring();
    ::CoTaskMemFree(folder);
    if (wide.empty())
        return fail("no roaming application-data folder", "no_home");
    return std::filesystem::path(wide) / std::filesystem::path(win32::widen(identifier));
}

} // namespace qv::paths
