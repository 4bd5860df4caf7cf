// Safe unpacking of a module archive: libarchive reads it, every entry is checked before
// anything of it is written, and the entries are written relative to an open descriptor of the
// extraction folder, one path component at a time without following any link, so nothing can
// be written through a link whatever the archive or the folder's own path holds.
#include "modules/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

namespace qv::modules::installer {
namespace {

namespace stdfs = std::filesystem;

// Deleter for the reader's unique_ptr: each early return in extract_tar_gz then also closes the
// archive file and frees the buffers libarchive holds.
struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Owns one descriptor, with -1 meaning none. The move constructor leaves -1 behind, so a
// descriptor is closed once; declaring the moves also rules out copies, which would close it
// twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) { }
    Fd& operator=(Fd&& o) noexcept
    {
        // The old descriptor goes to the moved-from object, whose destructor closes it.
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string reason_of(archive* a)
{
    // libarchive may have no text for a failure, and a std::string must not be built from null.
    // The text is copied because it belongs to the reader.
    const char* s = archive_error_string(a);
    return s ? std::string(s) : std::string("unknown archive error");
}

// The entry's path as clean relative components; nothing when it is absolute or climbs out.
std::optional<std::vector<std::string>> clean_components(std::string_view path)
{
    if (path.starts_with('/'))
        return std::nullopt;
    // Empty and "." parts are dropped, so "./a//b/" gives {a, b}, and "./" gives an empty list,
    // which is not the same as nullopt. A ".." part refuses the path even in "a/../b", which would
    // end up inside.
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            out.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts)
{
    // The joined form is the key of the `symlinks` and `files` sets. It is built from cleaned
    // parts, so "a//b" and "./a/b" are both looked up as "a/b".
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// A link target relative to the link's own folder, kept inside the root.
bool link_stays_inside(const std::vector<std::string>& link_path, std::string_view target)
{
    if (target.empty() || target.starts_with('/'))
        return false;
    // Walks the target as text, starting in the link's folder, so link_path must not be empty. For
    // a link a/b/c, "../../x" pops b and a and ends at x, while "../../../x" finds the list empty
    // at its third ".." and is refused.
    std::vector<std::string> at(link_path.begin(), link_path.end() - 1);
    size_t start = 0;
    while (start <= target.size()) {
        auto slash = target.find('/', start);
        auto part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
        } else if (!part.empty() && part != ".") {
            at.emplace_back(part);
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

bool under_any(const std::string& path, const std::set<std::string>& links)
{
    // The added slash matches whole components: a link "lib" covers "lib" and "lib/x" but not
    // "library".
    for (const auto& l : links)
        if (path == l || path.starts_with(l + "/"))
            return true;
    return false;
}

std::unexpected<Error> os_failure(std::string_view what, int err)
{
    return fail(fmt::format("{}: {}", what, std::strerror(err)));
}

// Opens (creating when asked) the folder of `parts[0..count)` under `root`, never through a link.
Result<Fd> open_folder(int root, const std::vector<std::string>& parts, size_t count, bool create)
{
    // Works on a duplicate, so the walk can close each folder it leaves while the caller's root
    // stays open. With a count of 0 the duplicate itself is the result.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count; ++i) {
        // An existing name is no failure yet; the openat below judges it, since O_DIRECTORY
        // refuses a file and O_NOFOLLOW a link.
        if (create && ::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            return os_failure(join(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(i) + 1)), errno);
        Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return os_failure(join(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<long>(i) + 1)), errno);
        dir = std::move(next);
    }
    return dir;
}

} // namespace

// `into` must already exist as a real folder. Entries are written as they are read, so a failure
// part way leaves the earlier ones on disk for the caller to remove.
Result<void> extract_tar_gz(const stdfs::path& archive_path, const stdfs::path& into, const DownloadLimits& limits)
{
    std::unique_ptr<archive, ReadFree> in(archive_read_new());
    if (!in)
        return fail("out of memory");
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        return os_failure(into.string(), errno);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK)
        return fail(reason_of(in.get()));

    uint64_t entries = 0;
    // `declared` adds up header sizes before any data is written; `unpacked` adds up the bytes
    // that really arrive, which covers entries whose header gives no size.
    uint64_t unpacked = 0;
    uint64_t declared = 0;
    std::set<std::string> symlinks;
    std::set<std::string> files;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(reason_of(in.get()));
        // Counted before the entry is looked at, so entries skipped below count too. With a limit
        // of 3, the fourth header ends the extraction.
        if (++entries > limits.max_entries)
            return failf("the archive has more than {} entries", limits.max_entries);

        const char* raw = archive_entry_pathname(entry);
        std::string shown = raw ? raw : "";
        auto parts = raw ? clean_components(raw) : std::nullopt;
        if (!parts)
            return failf("refusing entry {:?}: its path leaves the extraction folder", shown);
        // An entry such as "./" names the extraction folder itself. The code below needs at least
        // one part for its parent and leaf.
        if (parts->empty())
            continue;
        auto rel = join(*parts);
        // Nothing is written at or below a link made earlier in this archive.
        if (under_any(rel, symlinks))
            return failf("refusing entry {:?}: it would be written through a link", shown);

        auto type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        // Tested before the type, because a hard link entry can carry the regular file type.
        // `files` holds the regular entries accepted so far, so a hard link's target must come
        // earlier in the archive.
        if (hardlink) {
            auto target = clean_components(hardlink);
            if (!target || target->empty() || !files.contains(join(*target)))
                return failf("refusing entry {:?}: its hard link target leaves the extraction folder", shown);
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*parts, target))
                return failf("refusing entry {:?}: its link target leaves the extraction folder", shown);
            symlinks.insert(rel);
        } else if (type == AE_IFREG) {
            // Comparing with what is left keeps the sum from overflowing: with a limit of 100 and
            // 60 declared, 40 more passes and 41 is refused. `declared` cannot pass the limit, so
            // the subtraction does not wrap.
            auto size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            // Counted by the size the header gives, so sparse entries cannot add up unseen.
            if (size < 0 || static_cast<uint64_t>(size) > limits.max_unpacked_bytes - declared)
                return failf("refusing entry {:?}: the archive unpacks to more than {} bytes", shown, limits.max_unpacked_bytes);
            declared += static_cast<uint64_t>(size);
            files.insert(rel);
        } else if (type != AE_IFDIR) {
            return failf("refusing entry {:?}: devices, pipes and sockets are not unpacked", shown);
        }

        // No setuid, setgid or sticky bit; the owner can always read and clean up what we make.
        auto perm = static_cast<mode_t>(archive_entry_perm(entry) & 0777);
        // Missing parents are made here with mode 0700, so an archive need not list a folder
        // before its files.
        auto parent = TRY(open_folder(root.get(), *parts, parts->size() - 1, true));
        const auto& leaf = parts->back();
        if (type == AE_IFDIR && !hardlink) {
            // The folder may exist already as the parent of an earlier entry. It is reopened
            // without following links, so the mode is set on that very folder.
            if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST)
                return os_failure(rel, errno);
            auto dir = TRY(open_folder(parent.get(), { leaf }, 1, false));
            ::fchmod(dir.get(), perm | 0700);
        } else if (type == AE_IFLNK && !hardlink) {
            // symlinkat fails when the name exists, so a link does not replace an earlier entry.
            if (::symlinkat(archive_entry_symlink(entry), parent.get(), leaf.c_str()) != 0)
                return os_failure(rel, errno);
        } else if (hardlink) {
            auto target = *clean_components(hardlink);
            auto from = TRY(open_folder(root.get(), target, target.size() - 1, false));
            if (::linkat(from.get(), target.back().c_str(), parent.get(), leaf.c_str(), 0) != 0)
                return os_failure(rel, errno);
        } else {
            // O_NOFOLLOW: an earlier entry of the same name that is a link is never written through.
            ::unlinkat(parent.get(), leaf.c_str(), 0);
            // A missing name is the normal case for the unlink, so its result is ignored; a folder
            // of that name survives it and makes O_EXCL fail. For duplicate files the last entry
            // wins, and a name shared by a hard link is detached before new data is written.
            Fd file(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file.get() < 0)
                return os_failure(rel, errno);
            const void* block = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            la_int64_t end_offset = 0;
            for (;;) {
                int r = archive_read_data_block(in.get(), &block, &len, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                    return fail(reason_of(in.get()));
                unpacked += len;
                if (unpacked > limits.max_unpacked_bytes)
                    return failf("refusing entry {:?}: the archive unpacks to more than {} bytes", shown, limits.max_unpacked_bytes);
                auto* p = static_cast<const char*>(block);
                size_t left = len;
                while (left > 0) {
                    // Each block carries its own offset, so gaps between blocks become holes
                    // instead of shifting the data. A short write goes on from where it stopped.
                    ssize_t n = ::pwrite(file.get(), p, left, offset);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return os_failure(rel, n < 0 ? errno : EIO);
                    p += n;
                    offset += n;
                    left -= static_cast<size_t>(n);
                }
                end_offset = std::max(end_offset, offset);
            }
            // A sparse entry's hole at the end still counts toward its size.
            auto size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : end_offset;
            // With a size of 100 and data ending at 60, the file is extended to 100.
            if (size > end_offset && ::ftruncate(file.get(), size) != 0)
                return os_failure(rel, errno);
            // Set on the descriptor after the data is written, so the umask does not alter the
            // mode.
            if (::fchmod(file.get(), perm | 0600) != 0)
                return os_failure(rel, errno);
        }
    }
    return {};
}

} // namespace qv::modules::installer
