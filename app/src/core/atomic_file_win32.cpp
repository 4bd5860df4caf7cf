/*
 * Writes whole files so that a reader finds either the old contents or the new, and reads files
 * back, through the Win32 API. A write goes to a temporary file in the target's folder, is flushed
 * if asked, closed and then moved over the target. Temporaries left by earlier processes are
 * recognised by name and by a last write before this process started. Failures leave as errors
 * that carry both the system's text and an errno number.
 */
#include "core/atomic_file.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file_internal.h"
#include "core/wide_win32.h"

// Windows has no file modes: a file and a folder get the access rules of the folder they are
// made in, so the modes asked for are not applied.
namespace qv::fs {
namespace {

namespace stdfs = std::filesystem;

// One-shot switches: the write or flush that meets an armed one clears it and fails, and the next
// goes through. An unsynced write never calls flush, so an armed flush fault waits for the next
// synced one.
std::atomic<bool> g_fail_next_fsync { false };
std::atomic<bool> g_fail_next_write { false };
// Taken before main: temporaries written before it belong to writers that are gone.
const stdfs::file_time_type g_process_start = stdfs::file_time_type::clock::now();

// Takes the error code as an argument, since later calls, even those that build the message, could
// replace the thread's last error.
std::unexpected<Error> sys_fail(DWORD err, std::string_view step, const stdfs::path& path)
{
    Error e(fmt::format("{} {}: {}", step, path.string(), win32::error_text(err)), "io");
    e.os_error = win32::errno_of(err);
    return std::unexpected<Error>(std::move(e));
}

class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    bool close()
    {
        bool ok = true;
        if (valid())
            ok = ::CloseHandle(m_h) != 0;
        // Cleared even when CloseHandle fails, so the destructor or a second close() never closes
        // the same handle value twice.
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

// Leaves the cause in the thread's last error when it returns false; the caller must read it
// before any other call. Empty data returns true without a write.
bool write_all(HANDLE h, std::string_view data)
{
    while (!data.empty()) {
        if (g_fail_next_write.exchange(false)) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        // WriteFile takes a 32-bit count, so a large buffer goes in pieces of at most 256 MiB: 600
        // MiB is written as 256, 256 and 88.
        DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!::WriteFile(h, data.data(), chunk, &written, nullptr))
            return false;
        // Advances by what was really written, so a short write continues from the right byte.
        data.remove_prefix(written);
    }
    return true;
}

bool flush(HANDLE h)
{
    if (g_fail_next_fsync.exchange(false)) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return ::FlushFileBuffers(h) != 0;
}

} // namespace

Result<void> write_file_atomic(const stdfs::path& path, std::string_view data, mode_t, Durability durability)
{
    stdfs::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    // Placed beside the target because MoveFileExW, without the flag that allows copying, cannot
    // move a file to another volume.
    stdfs::path tmp = dir / stdfs::path(win32::widen(detail::temp_name_for(win32::narrow(path.filename().wstring()))));
    bool synced = durability == Durability::Synced;
    {
        // CREATE_NEW: never reuse something already at the temporary name.
        Handle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return sys_fail(::GetLastError(), "create", tmp);
        auto abandon = [&](std::string_view step) -> Result<void> {
            // Read first: closing and deleting below may overwrite the last error. The close must
            // come before the delete, because the file was opened without any sharing.
            DWORD err = ::GetLastError();
            file.close();
            ::DeleteFileW(tmp.c_str());
            return sys_fail(err, step, tmp);
        };
        if (!write_all(file.get(), data))
            return abandon("write");
        if (synced && !flush(file.get()))
            return abandon("fsync");
        // Closed explicitly so that a failing close is reported, and before the move, which the
        // unshared handle would block.
        if (!file.close())
            return abandon("close");
    }
    // Write-through makes the move return only once it has reached the disk, so a synced write
    // covers the rename as well as the contents.
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (synced ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExW(tmp.c_str(), path.c_str(), flags)) {
        DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        Error e(fmt::format("rename {} to {}: {}", tmp.string(), path.string(), win32::error_text(err)), "io");
        e.os_error = win32::errno_of(err);
        return std::unexpected(std::move(e));
    }
    return {};
}

Result<void> ensure_dir(const stdfs::path& given, mode_t, bool)
{
    stdfs::path path = given;
    // Drops trailing separators: "a/b/" becomes "a/b". A bare root has no relative part, which
    // ends the loop.
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    std::error_code ec;
    if (stdfs::is_directory(path, ec))
        return {};
    stdfs::create_directories(path, ec);
    // A separate code keeps the error of create_directories for the message below. Success is
    // judged by whether the folder is there now, so one made by another process meanwhile counts.
    std::error_code dir_ec;
    if (stdfs::is_directory(path, dir_ec))
        return {};
    if (!ec && stdfs::exists(path, dir_ec))
        return failf("{} exists and is not a folder", path.string());
    return failf("create {}: {}", path.string(), ec ? ec.message() : std::string("not a folder"));
}

std::vector<stdfs::path> stale_temporaries(const stdfs::path& dir, const std::function<bool(std::string_view)>& ours)
{
    std::vector<stdfs::path> found;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list; an error part way ends the walk and
    // keeps what was found so far.
    for (auto it = stdfs::directory_iterator(dir, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        auto name = win32::narrow(it->path().filename().wstring());
        auto final_name = detail::final_name_of_temporary(name);
        if (!final_name || !ours(*final_name))
            continue;
        std::error_code sec;
        // The link test comes first because is_regular_file follows links and would accept a link
        // to a regular file.
        if (it->is_symlink(sec) || !it->is_regular_file(sec))
            continue;
        auto written = stdfs::last_write_time(it->path(), sec);
        // A file written at or after the start may belong to a live writer, so it is left out, as
        // is one whose time cannot be read.
        if (sec || written >= g_process_start)
            continue;
        found.push_back(it->path());
    }
    return found;
}

size_t remove_stale_temporaries(const stdfs::path& dir, std::string_view final_name)
{
    return remove_stale_temporaries(dir, [final_name](std::string_view name) { return name == final_name; });
}

size_t remove_stale_temporaries(const stdfs::path& dir, const std::function<bool(std::string_view)>& ours)
{
    size_t removed = 0;
    // A file that cannot be deleted is passed over and not counted.
    for (const auto& path : stale_temporaries(dir, ours))
        removed += ::DeleteFileW(path.c_str()) ? 1 : 0;
    return removed;
}

namespace {

// Callers can tell a missing file ("not_found") from other failures ("io") without looking at the
// number.
std::unexpected<Error> read_fail(DWORD err)
{
    int e = win32::errno_of(err);
    Error out(win32::error_text(err), e == ENOENT ? "not_found" : "io");
    out.os_error = e;
    return std::unexpected(std::move(out));
}

Result<std::string> read_handle(HANDLE h)
{
    std::string out;
    char block[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, block, sizeof block, &got, nullptr))
            return read_fail(::GetLastError());
        // A successful read of zero bytes marks the end, so the size is never asked for
        // beforehand.
        if (got == 0)
            return out;
        out.append(block, got);
    }
}

Result<std::string> read_path(const stdfs::path& path, bool regular_only)
{
    // Shares everything, so reading does not stop others from writing, renaming or deleting the
    // file.
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return read_fail(::GetLastError());
    // Asked of the open handle, since the path may lead elsewhere than when read_regular_file
    // looked at it.
    if (regular_only && ::GetFileType(h.get()) != FILE_TYPE_DISK)
        return std::unexpected(Error("not a regular file", "not_regular"));
    return read_handle(h.get());
}

} // namespace

Result<std::string> read_file(const stdfs::path& path) { return read_path(path, false); }

Result<std::string> read_regular_file(const stdfs::path& path)
{
    // Looked at before opening: opening a device can itself have effects.
    std::error_code ec;
    auto status = stdfs::status(path, ec);
    if (!ec && status.type() != stdfs::file_type::regular)
        return std::unexpected(Error("not a regular file", "not_regular"));
    return read_path(path, true);
}

void fail_next_fsync_for_tests(bool on) { g_fail_next_fsync.store(on); }
void fail_next_write_for_tests(bool on) { g_fail_next_write.store(on); }

} // namespace qv::fs
