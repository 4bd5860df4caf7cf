#pragma once
// File operations on a checked target. Every directory on the way is opened from "/" with
// O_NOFOLLOW, and the last name too, so a link put in place after the check (or any link
// at all, since a checked target has none) makes the operation fail instead of leading
// outside the roots. (checked_fs.cpp; checked_fs_windows.cpp is the Windows form, which has no
// directory descriptors: there `ParentDir::name` is the whole checked path, and a link or
// junction as the last name is refused for a write.)

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "core/error.h"
#include "exec/path_policy.h"

namespace tools::exec {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The directory that holds the target's last name, and that name ("." for "/").
struct ParentDir {
    Fd dir;
    std::string name;
};

// Errors carry the system's description, "No such file or directory (os error 2)".
// With `create_missing`, missing directories are made (0777 less the umask).
qv::Result<ParentDir> open_parent(const CheckedPath& target, bool create_missing = false);

// openat on the parent with O_NOFOLLOW | O_CLOEXEC added.
qv::Result<Fd> open_in(const ParentDir& parent, int flags, mode_t mode = 0);

// Opens the target itself (O_NOFOLLOW on the last name as well).
qv::Result<Fd> open_checked(const CheckedPath& target, int flags, mode_t mode = 0);

// Opens the last name for reading without ever blocking: a named pipe, a socket or a device
// is refused by its kind (checked before the open and again on what was opened), and the
// open itself does not wait. A directory opens as before, so reading it fails as it did.
// With `directory_only`, anything else fails (ENOTDIR), as a name ending in "/" asks.
qv::Result<Fd> open_for_read(const ParentDir& parent, bool directory_only = false);

// What an open file is: its size, its permission bits, whether it is a folder.
struct FileInfo {
    uint64_t size = 0;
    mode_t mode = 0;
    bool directory = false;
};
qv::Result<FileInfo> file_info(int fd);
// That the last name is there (a link itself, not its target); the system's description else.
qv::Result<void> stat_last(const ParentDir& parent);

// The entries of a checked folder, at most `max_entries` of them ("." and ".." left out), the
// kind and size of each looked at without following links.
struct DirEntry {
    enum class Kind { Dir, File, Unknown };
    std::string name; // raw bytes
    Kind kind = Kind::Unknown;
    uint64_t size = 0;
};
struct DirListing {
    std::vector<DirEntry> entries;
    // Reading stopped early with this description.
    std::optional<std::string> read_error;
};
// Fails with the system's description when the folder cannot be opened.
qv::Result<DirListing> list_directory(const CheckedPath& target, uint64_t max_entries);

// What replacing the last name would overwrite: nothing (nullopt) or a regular file, whose
// permission bits are returned. A link there fails with ELOOP (a write never goes through
// it), a directory with EISDIR, any other kind by its name.
qv::Result<std::optional<mode_t>> replaceable(const ParentDir& parent, bool trailing_slash = false);

// The bits a new file gets: 0666 less the file-creation mask.
mode_t new_file_mode();

// New content in a synced temporary file beside the last name, put in place by `commit`;
// removed when it goes uncommitted.
class Staged {
public:
    struct Impl;
    explicit Staged(std::unique_ptr<Impl> impl);
    Staged(Staged&&) noexcept;
    Staged& operator=(Staged&&) noexcept;
    ~Staged();

private:
    friend qv::Result<void> commit(Staged& staged);
    std::unique_ptr<Impl> m_impl;
};

// Writes `data` to a synced temporary file beside the last name; `commit` puts it in place.
// Errors of both carry the system's description, as above.
qv::Result<Staged> stage_in(const ParentDir& parent, std::string_view data, mode_t mode);
qv::Result<void> commit(Staged& staged);

// The three above in one: the last name's content becomes `data`, its bits kept, or
// `mode_if_new` for a file not there yet.
qv::Result<void> replace_file(const ParentDir& parent, std::string_view data, mode_t mode_if_new,
                              bool trailing_slash = false);

// Reads up to `limit` bytes (and one more, so the caller can see that there were more).
qv::Result<std::string> read_all(int fd, size_t limit);
qv::Result<void> write_all(int fd, std::string_view data);

} // namespace tools::exec
