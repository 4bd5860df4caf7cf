/*
 * Walks a checked path one component at a time from the root and carries out reads, listings and
 * writes relative to the directory it ends in. open_parent turns a CheckedPath into a ParentDir,
 * an open descriptor plus the last name, and the later calls look that name up under the
 * descriptor, so renaming a parent directory meanwhile does not redirect them. Replacing content
 * runs in a fixed order: replaceable judges what is there, stage_in writes the new bytes, commit
 * puts them in place. Failures come back as qv::Result, and TRY passes them straight up.
 */
#include "exec/checked_fs.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/fd.h"
#include "core/regular_file.h"
#include "core/text.h"

namespace tools::exec {
namespace {

std::unexpected<qv::Error> errno_fail(int err)
{
    return std::unexpected<qv::Error>(qv::Error(qv::text::os_error(err), "io"));
}

qv::Result<Fd> open_dir_step(int at, const std::string& name, bool create)
{
    int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because another process may make the directory between the failed
        // open and this call. The second open then judges whatever is there under the same flags.
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return errno_fail(errno);
        fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return errno_fail(errno);
    // Owned before the checks below, so each early return closes the descriptor.
    Fd owned(fd);
    // An O_PATH open of a link with O_NOFOLLOW may hand back the link itself.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno_fail(errno);
    if (S_ISLNK(st.st_mode))
        return errno_fail(ELOOP);
    if (!S_ISDIR(st.st_mode))
        return errno_fail(ENOTDIR);
    return owned;
}

std::unexpected<qv::Error> not_regular(mode_t mode)
{
    // The separate code "not_regular" lets a caller tell a refused kind from a failed system call,
    // which carries "io".
    return std::unexpected<qv::Error>(
        qv::Error(fmt::format("is a {}, not a regular file", qv::fs::file_kind_name(mode)), "not_regular"));
}

// The writer's own words name its temporary file; the tools' messages give the system's.
qv::Error described(const qv::Error& e)
{
    qv::Error out(e.os_error ? qv::text::os_error(e.os_error) : e.message, "io");
    out.os_error = e.os_error;
    return out;
}

bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

} // namespace

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and then keep its dead number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

qv::Result<ParentDir> open_parent(const CheckedPath& target, bool create_missing)
{
    int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return errno_fail(errno);
    ParentDir out { Fd(root), "." };
    const auto& comps = target.components;
    if (comps.empty())
        return out;
    // Stops one short of the end: for components a, b, c it opens a, then b inside a, and leaves c
    // as the name. Each assignment closes the directory before it, once the next one is open.
    for (size_t i = 0; i + 1 < comps.size(); ++i)
        out.dir = TRY(open_dir_step(out.dir.get(), comps[i], create_missing));
    out.name = comps.back();
    return out;
}

qv::Result<Fd> open_in(const ParentDir& parent, int flags, mode_t mode)
{
    int fd = ::openat(parent.dir.get(), parent.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno_fail(errno);
    return Fd(fd);
}

qv::Result<Fd> open_checked(const CheckedPath& target, int flags, mode_t mode)
{
    ParentDir parent = TRY(open_parent(target));
    if (target.trailing_slash)
        flags |= O_DIRECTORY;
    return open_in(parent, flags, mode);
}

qv::Result<Fd> open_for_read(const ParentDir& parent, bool directory_only)
{
    int extra_flags = directory_only ? O_DIRECTORY : 0;
    // Looked at before opening: opening a device or a pipe can itself have effects.
    struct stat st {};
    // A failed look or a link is not reported here: open_in below meets the same name and gives
    // the system's error, ELOOP for a link.
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)
        && !readable_kind(st.st_mode))
        return not_regular(st.st_mode);
    // O_NONBLOCK keeps a pipe swapped in after the look from waiting for a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    Fd fd = TRY(open_in(parent, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags));
    // Whatever was swapped in after the look above is judged by what was opened.
    if (::fstat(fd.get(), &st) != 0)
        return errno_fail(errno);
    if (!readable_kind(st.st_mode))
        return not_regular(st.st_mode);
    // The flag was needed for the open alone. It is cleared so that the caller gets an ordinary
    // blocking descriptor.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0)
        return errno_fail(errno);
    return fd;
}

qv::Result<std::optional<mode_t>> replaceable(const ParentDir& parent, bool trailing_slash)
{
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means the name is free. Any other failure, such as EACCES, says nothing
        // about what is there and is passed on.
        if (errno != ENOENT)
            return errno_fail(errno);
        // "dir/new/" names a folder that is not there: no file can be written under that name.
        if (trailing_slash)
            return errno_fail(EISDIR);
        return std::optional<mode_t>();
    }
    if (S_ISLNK(st.st_mode))
        return errno_fail(ELOOP);
    if (S_ISDIR(st.st_mode))
        return errno_fail(EISDIR);
    if (trailing_slash)
        return errno_fail(ENOTDIR);
    if (!S_ISREG(st.st_mode))
        return not_regular(st.st_mode);
    // Set-id bits do not survive a rewrite, as with a write in place.
    return std::optional<mode_t>(st.st_mode & 0777);
}

mode_t new_file_mode()
{
    // The mask can only be read by setting it; the tool program does this with no other
    // thread creating files.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 0022 this gives 0644, with 0077 it gives 0600.
    return 0666 & ~mask;
}

struct Staged::Impl {
    qv::fs::StagedFile file;
};

// These members are defined here because the header only declares Impl, and unique_ptr needs the
// complete type to delete it.
Staged::Staged(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Staged::Staged(Staged&&) noexcept = default;
Staged& Staged::operator=(Staged&&) noexcept = default;
Staged::~Staged() = default;

qv::Result<Staged> stage_in(const ParentDir& parent, std::string_view data, mode_t mode)
{
    auto staged = qv::fs::stage_file_at(parent.dir.get(), parent.name, data, mode);
    if (!staged)
        return std::unexpected<qv::Error>(described(staged.error()));
    return Staged(std::make_unique<Staged::Impl>(std::move(*staged)));
}

qv::Result<void> commit(Staged& staged)
{
    auto done = staged.m_impl->file.commit();
    if (!done)
        return std::unexpected<qv::Error>(described(done.error()));
    return {};
}

qv::Result<FileInfo> file_info(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno_fail(errno);
    return FileInfo { static_cast<uint64_t>(st.st_size), static_cast<mode_t>(st.st_mode & 0777), S_ISDIR(st.st_mode) };
}

qv::Result<void> stat_last(const ParentDir& parent)
{
    struct stat st {};
    if (::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno_fail(errno);
    return {};
}

qv::Result<DirListing> list_directory(const CheckedPath& target, uint64_t max_entries)
{
    // O_DIRECTORY refuses any other kind before it is opened; O_NONBLOCK is a second guard.
    Fd fd = TRY(open_checked(target, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return errno_fail(errno);
    // After fdopendir succeeds the stream owns the descriptor and closedir closes it; keeping it
    // in fd as well would close it twice. On failure fd still owns it.
    fd.release();
    DirListing out;
    // Reaching the limit ends the loop without setting read_error, and a limit of 0 reads nothing.
    while (out.entries.size() < max_entries) {
        // readdir returns null both at the end and on an error, so errno must be zero beforehand
        // to tell them apart. Entries read before an error are kept.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0)
                out.read_error = qv::text::os_error(errno);
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry entry { std::string(name) };
        struct stat st {};
        // An entry that cannot be looked at, say one deleted since readdir, stays in the list as
        // Unknown with size 0. A link counts as File.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.kind = S_ISDIR(st.st_mode) ? DirEntry::Kind::Dir : DirEntry::Kind::File;
            entry.size = static_cast<uint64_t>(st.st_size);
        }
        out.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

qv::Result<void> replace_file(const ParentDir& parent, std::string_view data, mode_t mode_if_new, bool trailing_slash)
{
    // Checked first, so a refused target leaves no temporary file behind. An existing file's bits
    // win over mode_if_new.
    std::optional<mode_t> old = TRY(replaceable(parent, trailing_slash));
    Staged staged = TRY(stage_in(parent, data, old.value_or(mode_if_new)));
    return commit(staged);
}

qv::Result<std::string> read_all(int fd, size_t limit) { return qv::read_all(fd, limit); }

qv::Result<void> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the other
        // 6. EINTR consumed nothing, so the same bytes are tried again.
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_fail(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace tools::exec
