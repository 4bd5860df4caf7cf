#include "shell/downloads.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/text.h"

namespace qv::shell {

namespace {

// How many numbered names a download tries before it gives up.
constexpr int FRESH_NAME_ATTEMPTS = 10000;
// Room for " (9999)" within the system's 255 bytes of a name.
constexpr size_t NAME_MAX_BYTES = 240;

std::string numbered(const std::string& name, int n)
{
    if (n == 0)
        return name;
    // The number goes before the extension, so that the file still opens with its program.
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return fmt::format("{} ({})", name, n);
    return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

} // namespace

std::string plain_download_name(std::string_view suggested)
{
    auto cut = suggested.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? suggested : suggested.substr(cut + 1);
    // A leading dot would hide the file, and "." or ".." name no file at all.
    while (!last.empty() && last.front() == '.')
        last.remove_prefix(1);
    std::string out;
    for (unsigned char c : last)
        out += c < 0x20 || c == 0x7F ? '_' : static_cast<char>(c);
    if (out.empty())
        return "download";
    return std::string(text::cut_utf8(out, NAME_MAX_BYTES));
}

Result<std::filesystem::path> download_dir()
{
    if (const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); xdg && *xdg)
        return std::filesystem::path(xdg);
    auto home = paths::home_nonblank();
    if (!home)
        return fail("no download folder: HOME is not set");
    return std::filesystem::path(*home) / "Downloads";
}

Result<std::filesystem::path> reserve_download(const std::filesystem::path& dir, std::string_view name)
{
    TRY(fs::ensure_dir(dir, 0700));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return failf("open {}: {}", dir.string(), text::os_error(errno));
    std::string plain = plain_download_name(name);
    for (int n = 0; n < FRESH_NAME_ATTEMPTS; ++n) {
        std::string candidate = numbered(plain, n);
        int fd = ::openat(dfd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::close(dfd);
            return dir / candidate;
        }
        if (errno != EEXIST) {
            int err = errno;
            ::close(dfd);
            return failf("create {}: {}", (dir / candidate).string(), text::os_error(err));
        }
    }
    ::close(dfd);
    return failf("no free name for {} in {}", plain, dir.string());
}

} // namespace qv::shell
