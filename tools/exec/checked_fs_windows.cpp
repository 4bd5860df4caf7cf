// File operations on a checked target, Windows form. There are no directory descriptors to walk
// with, so operations name the checked path itself; a write never goes through a link or
// junction in the last name, and a new content is written and flushed beside the file before
// it replaces it.

#include "exec/checked_fs.h"

#include <cerrno>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/text.h"
#include "core/wide_win32.h"

namespace tools::exec {
namespace {

std::unexpected<qv::Error> errno_fail(int err)
{
    qv::Error e(qv::text::os_error(err), "io");
    e.os_error = err;
    return std::unexpected<qv::Error>(std::move(e));
}

// The system's text for a GetLastError value.
std::unexpected<qv::Error> win_fail(DWORD err)
{
    return std::unexpected<qv::Error>(qv::Error(fmt::format("{} (os error {})", qv::win32::error_text(err), err), "io"));
}

std::wstring wide(std::string_view text) { return qv::win32::widen(text); }

std::string utf8(std::wstring_view text) { return qv::win32::narrow(text); }

// The last name's attributes without following it; nothing when it is not there.
std::optional<DWORD> attributes(const std::string& path)
{
    DWORD a = ::GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return a;
}

// Keeps the separator after a drive letter, since "C:" alone means the current folder on that
// drive: "C:\a" has its cut at 2 and gives "C:\", while "C:\a\b" has it at 4 and gives "C:\a". A
// path without a separator gives an empty string.
std::string parent_of(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut == 2 ? 3 : cut);
}

std::string name_of(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

Fd::~Fd()
{
    if (m_fd >= 0)
        ::_close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::_close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

qv::Result<ParentDir> open_parent(const CheckedPath& target, bool create_missing)
{
    ParentDir out { Fd(), target.text() };
    // A target with a single component sits directly under its root, so there is no folder to
    // make.
    if (create_missing && target.components.size() > 1) {
        std::error_code ec;
        std::filesystem::create_directories(wide(parent_of(out.name)), ec);
        // The error code holds a Windows value, not an errno, so it is mapped by hand: access
        // denied becomes EACCES and everything else ENOENT.
        if (ec)
            return errno_fail(ec.value() == static_cast<int>(ERROR_ACCESS_DENIED) ? EACCES : ENOENT);
    }
    return out;
}

qv::Result<Fd> open_in(const ParentDir& parent, int flags, mode_t mode)
{
    // _O_BINARY stops the runtime from translating line endings and treating Ctrl-Z as the end of
    // input, so bytes pass unchanged. _O_NOINHERIT keeps child processes from getting the
    // descriptor.
    int fd = ::_wopen(wide(parent.name).c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
    if (fd < 0)
        return errno_fail(errno);
    return Fd(fd);
}

qv::Result<Fd> open_checked(const CheckedPath& target, int flags, mode_t mode)
{
    ParentDir parent = TRY(open_parent(target));
    return open_in(parent, flags, mode);
}

qv::Result<Fd> open_for_read(const ParentDir& parent, bool directory_only)
{
    auto a = attributes(parent.name);
    if (!a)
        return errno_fail(ENOENT);
    if (*a & FILE_ATTRIBUTE_DIRECTORY)
        return errno_fail(EISDIR); // a folder cannot be read as a file
    // The name exists and is not a folder at this point, so a caller that insists on a folder gets
    // ENOTDIR.
    if (directory_only)
        return errno_fail(ENOTDIR);
    return open_in(parent, _O_RDONLY);
}

qv::Result<FileInfo> file_info(int fd)
{
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0)
        return errno_fail(errno);
    return FileInfo { static_cast<uint64_t>(st.st_size), static_cast<mode_t>(st.st_mode & 0777), (st.st_mode & _S_IFDIR) != 0 };
}

qv::Result<void> stat_last(const ParentDir& parent)
{
    if (!attributes(parent.name))
        return errno_fail(ENOENT);
    return {};
}

qv::Result<DirListing> list_directory(const CheckedPath& target, uint64_t max_entries)
{
    std::string path = target.text();
    auto a = attributes(path);
    if (!a)
        return errno_fail(ENOENT);
    if (!(*a & FILE_ATTRIBUTE_DIRECTORY))
        return errno_fail(ENOTDIR);
    std::wstring pattern = wide(path);
    // Adds the separator only when it is missing: "C:\" becomes "C:\*" and "C:\a" becomes
    // "C:\a\*".
    if (!pattern.empty() && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found {};
    HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return win_fail(::GetLastError());
    DirListing out;
    // FindFirstFileW has already delivered one entry, hence the test at the end. A continue still
    // goes through FindNextFileW, so skipping "." moves on to the next entry.
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // Tested after the dot names are skipped, so they do not use up the limit.
        if (out.entries.size() >= max_entries)
            break;
        DirEntry e { utf8(name) };
        // A link or junction is shown as what it is, not as what it leads to.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            e.kind = DirEntry::Kind::Dir;
        else
            e.kind = DirEntry::Kind::File;
        // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. Without the cast
        // the shift would be done in 32 bits.
        e.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        out.entries.push_back(std::move(e));
    } while (::FindNextFileW(h, &found));
    // Read before FindClose, which may change the last error.
    DWORD err = ::GetLastError();
    ::FindClose(h);
    // After a stop at the limit the last error does not come from a failed FindNextFileW, so the
    // count is tested first. ERROR_NO_MORE_FILES is the normal end.
    if (out.entries.size() < max_entries && err != ERROR_NO_MORE_FILES && err != ERROR_SUCCESS)
        out.read_error = win_fail(err).error().message;
    return out;
}

qv::Result<std::optional<mode_t>> replaceable(const ParentDir& parent, bool trailing_slash)
{
    auto a = attributes(parent.name);
    if (!a) {
        // attributes gives no reason for its failure, so the last error decides: only a missing
        // file or folder counts as a free name, and access denied, for one, is returned as a
        // failure.
        DWORD err = ::GetLastError();
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            return win_fail(err);
        if (trailing_slash)
            return errno_fail(EISDIR);
        return std::optional<mode_t>();
    }
    // Must come before the folder test: a junction has both attributes and would otherwise be
    // reported as EISDIR.
    if (*a & FILE_ATTRIBUTE_REPARSE_POINT)
        return errno_fail(ELOOP);
    if (*a & FILE_ATTRIBUTE_DIRECTORY)
        return errno_fail(EISDIR);
    if (trailing_slash)
        return errno_fail(ENOTDIR);
    // Only the read-only attribute is reflected: 0444 when it is set, 0666 otherwise.
    return std::optional<mode_t>(*a & FILE_ATTRIBUTE_READONLY ? 0444 : 0666);
}

mode_t new_file_mode() { return 0666; }

// Owns the temporary file by its path. Until commit sets done, destroying this deletes the file,
// which covers failed writes and a Staged that is simply dropped.
struct Staged::Impl {
    std::wstring temp;
    std::wstring target;
    bool done = false;

    ~Impl()
    {
        if (!done)
            ::DeleteFileW(temp.c_str());
    }
};

Staged::Staged(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Staged::Staged(Staged&&) noexcept = default;
Staged& Staged::operator=(Staged&&) noexcept = default;
Staged::~Staged() = default;

qv::Result<Staged> stage_in(const ParentDir& parent, std::string_view data, mode_t)
{
    std::random_device rd;
    std::string dir = parent_of(parent.name);
    // Placed in the target's own folder so that commit is a rename within one volume; MoveFileExW
    // is not given the flag that allows copying across volumes. For "a.txt" and a random value of
    // 0x1a2b the name is ".a.txt.qv-00001a2b.tmp".
    std::string temp = fmt::format("{}\\.{}.qv-{:08x}.tmp", dir, name_of(parent.name), rd());
    auto impl = std::make_unique<Staged::Impl>(Staged::Impl { wide(temp), wide(parent.name) });
    // Permission bits mean nothing here; the new file gets the folder's access rules.
    HANDLE h = ::CreateFileW(impl->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        impl->done = true; // nothing was made
        return win_fail(::GetLastError());
    }
    while (!data.empty()) {
        DWORD put = 0;
        // WriteFile counts in a DWORD, so a size_t length is cut into pieces of at most 1 MiB: 2.5
        // MiB goes out as 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
        if (!::WriteFile(h, data.data(), chunk, &put, nullptr)) {
            // The error is saved before CloseHandle can change it. The handle must be closed
            // before impl is destroyed on return, since a file opened without sharing cannot be
            // deleted while it is open.
            DWORD err = ::GetLastError();
            ::CloseHandle(h);
            return win_fail(err);
        }
        data.remove_prefix(put);
    }
    // The content is flushed before any rename, so the target's name is not given to data that is
    // still only in the cache.
    if (!::FlushFileBuffers(h)) {
        DWORD err = ::GetLastError();
        ::CloseHandle(h);
        return win_fail(err);
    }
    ::CloseHandle(h);
    return Staged(std::move(impl));
}

qv::Result<void> commit(Staged& staged)
{
    auto& s = *staged.m_impl;
    if (!::MoveFileExW(s.temp.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return win_fail(::GetLastError());
    // Set only after the move succeeded. When it fails, the temporary file is still removed with
    // the Staged and the error goes to the caller.
    s.done = true;
    return {};
}

qv::Result<void> replace_file(const ParentDir& parent, std::string_view data, mode_t mode_if_new, bool trailing_slash)
{
    std::optional<mode_t> old = TRY(replaceable(parent, trailing_slash));
    Staged staged = TRY(stage_in(parent, data, old.value_or(mode_if_new)));
    return commit(staged);
}

qv::Result<std::string> read_all(int fd, size_t limit) { return qv::read_all(fd, limit); }

qv::Result<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // _write takes an unsigned count and returns an int, so a piece is capped at 1 GiB, which
        // fits both. The loop then drops what was written and sends the rest.
        int n = ::_write(fd, data.data(), static_cast<unsigned>(std::min<size_t>(data.size(), 1 << 30)));
        if (n < 0)
            return errno_fail(errno);
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace tools::exec
