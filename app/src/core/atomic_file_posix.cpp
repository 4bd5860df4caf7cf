#include "core/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file_internal.h"
#include "core/fd.h"
#include "core/log.h"

namespace qv::fs {
namespace {

using detail::final_name_of_temporary;
using detail::temp_name_for;

std::atomic<bool> g_fail_next_fsync { false };
// Taken before main: temporaries written before it belong to writers that are gone.
const struct timespec g_process_start = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool before_process_start(const struct timespec& t)
{
    return t.tv_sec < g_process_start.tv_sec || (t.tv_sec == g_process_start.tv_sec && t.tv_nsec < g_process_start.tv_nsec);
}
std::atomic<bool> g_fail_next_write { false };

std::string errno_text(int err) { return std::strerror(err); }

// fsync, with the test fault switch consulted first.
int checked_fsync(int fd)
{
    if (g_fail_next_fsync.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void release() { m_fd = -1; }
    int close()
    {
        int rc = 0;
        if (m_fd >= 0)
            rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// A failure of a system call: the message for people, the number for callers that word
// their own text.
std::unexpected<Error> sys_fail(int err, std::string message)
{
    Error e(std::move(message), "io");
    e.os_error = err;
    return std::unexpected<Error>(std::move(e));
}

// Creates the missing folders above `path`, top down, each with the mode of the folder they
// lead to (the umask narrowing it further), so the way to a private folder is private too.
Result<void> make_missing_parents(const std::filesystem::path& path, mode_t mode)
{
    std::vector<std::filesystem::path> missing;
    struct stat st {};
    for (auto at = path.parent_path(); !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return failf("create {}: {}", at.string(), errno_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT)
            return failf("create {}: {}", at.string(), errno_text(errno));
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0)
            continue;
        // Another writer may have made it meanwhile.
        int err = errno;
        if (err != EEXIST || ::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return failf("create {}: {}", it->string(), errno_text(err));
    }
    return {};
}

// Takes from an existing folder the permission bits `mode` does not grant; adds none.
Result<void> narrow_mode(const std::filesystem::path& path, mode_t current, mode_t mode)
{
    mode_t narrowed = current & mode & 07777;
    if (narrowed != (current & 07777) && ::chmod(path.c_str(), narrowed) != 0)
        return failf("chmod {}: {}", path.string(), errno_text(errno));
    return {};
}

} // namespace

StagedFile::StagedFile(int dir, std::string name, std::string tmp, std::string shown_dir, bool synced)
    : m_dir(dir), m_name(std::move(name)), m_tmp(std::move(tmp)), m_shown_dir(std::move(shown_dir)), m_synced(synced)
{
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_dir(std::exchange(other.m_dir, -1)), m_name(std::move(other.m_name)), m_tmp(std::move(other.m_tmp)),
      m_shown_dir(std::move(other.m_shown_dir)), m_synced(other.m_synced)
{
}

StagedFile::~StagedFile()
{
    if (m_dir < 0)
        return;
    if (!m_tmp.empty())
        ::unlinkat(m_dir, m_tmp.c_str(), 0);
    ::close(m_dir);
}

Result<void> StagedFile::commit()
{
    if (m_dir < 0 || m_tmp.empty())
        return fail("nothing staged", "io");
    std::string tmp = std::exchange(m_tmp, std::string());
    if (::renameat(m_dir, tmp.c_str(), m_dir, m_name.c_str()) != 0) {
        int err = errno;
        ::unlinkat(m_dir, tmp.c_str(), 0);
        return sys_fail(
            err, fmt::format("rename {}{} to {}{}: {}", m_shown_dir, tmp, m_shown_dir, m_name, errno_text(err)));
    }
    if (!m_synced)
        return {};
    // The new contents are in place; a failed folder sync still means the rename may not survive a crash.
    Fd dir(::openat(m_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return sys_fail(errno, fmt::format("open {}.: {}", m_shown_dir, errno_text(errno)));
    if (checked_fsync(dir.get()) != 0)
        return sys_fail(errno, fmt::format("fsync {}.: {}", m_shown_dir, errno_text(errno)));
    return {};
}

Result<StagedFile> StagedFile::stage(int dir_fd, const std::string& name, std::string_view data, mode_t mode,
                                     const std::string& shown_dir, bool synced)
{
    Fd dir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (dir.get() < 0)
        return sys_fail(errno, fmt::format("open {}.: {}", shown_dir, errno_text(errno)));
    std::string tmp = temp_name_for(name);
    std::string shown_tmp = shown_dir + tmp;

    // O_EXCL: never follow or reuse something already at the temporary name.
    Fd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0)
        return sys_fail(errno, fmt::format("create {}: {}", shown_tmp, errno_text(errno)));

    auto abandon = [&](const char* step) -> Result<StagedFile> {
        int err = errno;
        fd.close();
        ::unlinkat(dir.get(), tmp.c_str(), 0);
        return sys_fail(err, fmt::format("{} {}: {}", step, shown_tmp, errno_text(err)));
    };

    // The umask may have narrowed the mode at creation; set it exactly before any byte lands.
    if (::fchmod(fd.get(), mode) != 0)
        return abandon("chmod");

    size_t done = 0;
    while (done < data.size()) {
        ssize_t n;
        if (g_fail_next_write.exchange(false)) {
            errno = ENOSPC;
            n = -1;
        } else {
            n = ::write(fd.get(), data.data() + done, data.size() - done);
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("write");
        }
        done += static_cast<size_t>(n);
    }
    if (synced && checked_fsync(fd.get()) != 0)
        return abandon("fsync");
    if (fd.close() != 0)
        return abandon("close");
    int owned = dir.get();
    dir.release();
    return StagedFile(owned, name, std::move(tmp), shown_dir, synced);
}

Result<StagedFile> stage_file_at(int dir_fd, const std::string& name, std::string_view data, mode_t mode)
{
    return StagedFile::stage(dir_fd, name, data, mode, std::string());
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode, Durability durability)
{
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    Fd dir_fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0)
        return sys_fail(errno, fmt::format("open {}: {}", dir.string(), errno_text(errno)));
    StagedFile staged = TRY(StagedFile::stage(dir_fd.get(), path.filename().string(), data, mode, dir.string() + "/",
                                              durability == Durability::Synced));
    return staged.commit();
}

Result<void> ensure_dir(const std::filesystem::path& given, mode_t mode, bool tighten)
{
    // "a/b/" names the folder b: its parent is "a", not "a/b".
    std::filesystem::path path = given;
    while (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    // Most calls make a folder in one that exists: one call then, and the checks below only
    // when it was not so simple.
    if (::mkdir(path.c_str(), mode) == 0)
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return failf("{} exists and is not a folder", path.string());
        return tighten ? narrow_mode(path, st.st_mode, mode) : Result<void> {};
    }
    TRY(make_missing_parents(path, mode));
    // mkdir narrows the mode by the umask, and it stays so: the user's umask is never undone.
    if (::mkdir(path.c_str(), mode) == 0)
        return {};
    if (errno != EEXIST)
        return failf("create {}: {}", path.string(), errno_text(errno));
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failf("{} exists and is not a folder", path.string());
    return tighten ? narrow_mode(path, st.st_mode, mode) : Result<void> {};
}

std::vector<std::filesystem::path> stale_temporaries(const std::filesystem::path& dir,
                                                     const std::function<bool(std::string_view)>& ours)
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        auto name = it->path().filename().string();
        auto final_name = final_name_of_temporary(name);
        if (!final_name || !ours(*final_name))
            continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !before_process_start(st.st_mtim))
            continue;
        found.push_back(it->path());
    }
    return found;
}

size_t remove_stale_temporaries(const std::filesystem::path& dir, std::string_view final_name)
{
    return remove_stale_temporaries(dir, [final_name](std::string_view name) { return name == final_name; });
}

size_t remove_stale_temporaries(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours)
{
    size_t removed = 0;
    for (const auto& path : stale_temporaries(dir, ours)) {
        // Looked at again: the name may have been taken by something else since the listing.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && before_process_start(st.st_mtim) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

namespace {

std::unexpected<Error> read_fail(int err)
{
    Error e(errno_text(err), err == ENOENT ? "not_found" : "io");
    e.os_error = err;
    return std::unexpected(std::move(e));
}

Result<std::string> read_all(int fd)
{
    auto out = qv::read_all(fd, SIZE_MAX - 1);
    if (!out)
        return read_fail(out.error().os_error);
    return out;
}

} // namespace

Result<std::string> read_file(const std::filesystem::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return read_fail(errno);
    return read_all(fd.get());
}

Result<std::string> read_regular_file(const std::filesystem::path& path)
{
    auto not_regular = [] { return std::unexpected(Error("not a regular file", "not_regular")); };
    // Looked at before opening: opening a device can itself have effects.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return not_regular();
    // O_NONBLOCK: a FIFO swapped in since must not hold the open waiting for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return read_fail(errno);
    if (::fstat(fd.get(), &st) != 0)
        return read_fail(errno);
    if (!S_ISREG(st.st_mode))
        return not_regular();
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return read_fail(errno);
    return read_all(fd.get());
}

Result<std::filesystem::path> keep_previous_copy(const std::filesystem::path& path, std::string_view bytes)
{
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto base = path.string() + fmt::format(".bak-{}", secs);
    auto copy = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(copy, ec)); ++n)
        copy = fmt::format("{}-{}", base, n);
    if (auto saved = write_file_atomic(copy, bytes, PRIVATE_FILE_MODE); !saved)
        return failf("keep a copy of {} before rewriting it: {}", path.string(), saved.error().message);
    auto said = fmt::format("kept the previous {} as {} before rewriting it", path.filename().string(), copy);
    log::console(said);
    log::log_to_file(said);
    return std::filesystem::path(copy);
}

void fail_next_fsync_for_tests(bool on) { g_fail_next_fsync.store(on); }
void fail_next_write_for_tests(bool on) { g_fail_next_write.store(on); }

} // namespace qv::fs
