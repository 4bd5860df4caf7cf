/*
 * Unpacks a tar archive into an empty folder, and separately checks that the links below a folder
 * stay inside it. extract_safe reads one header at a time and hands it to a single Extraction,
 * which first checks the entry against what earlier entries made and then writes it relative to
 * the open root descriptor. The check records links, folders and files by their cleaned paths, so
 * entries must be handled in archive order by the same object. The first failure ends the run,
 * leaving what was already written.
 */
#include "core/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "core/beneath.h"
#include "core/fd.h"

namespace qv::archive {
namespace {

// Lets unique_ptr release the reader on every return path of extract_safe.
struct ReadFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

using Parts = std::vector<std::string>;

std::string reason_of(struct archive* a)
{
    const char* s = archive_error_string(a);
    return s ? std::string(s) : std::string("unknown archive error");
}

// The entry's path as clean relative components; nothing when it is absolute or climbs out.
std::optional<Parts> clean_components(std::string_view path)
{
    if (path.starts_with('/'))
        return std::nullopt;
    // Empty and "." parts are dropped, so "a//./b/" gives {a, b} and "./" gives an empty list. A
    // ".." is refused even where it would stay inside, as in "a/../b".
    Parts out;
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

// Joins the first `count` parts, which names a parent folder: {a, b, c} with 2 gives "a/b".
std::string join(const Parts& parts, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

std::string join(const Parts& parts) { return join(parts, parts.size()); }

bool under_any(const std::string& path, const std::map<std::string, std::string>& links)
{
    // The added slash keeps whole components apart: a link "lib" covers "lib/x" but not "library".
    for (const auto& [l, target] : links)
        if (path == l || path.starts_with(l + "/"))
            return true;
    return false;
}

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

std::unexpected<Error> os_failure(std::string_view what, int err)
{
    return fail(fmt::format("{}: {}", what, std::strerror(err)));
}

// Opens (creating when asked) the folder of `parts[0..count)` under `root`, never through a link.
Result<Fd> open_folder(int root, const Parts& parts, size_t count, bool create)
{
    // Works on a duplicate, so `root` stays open for its owner while `dir` moves down the path.
    // With a count of 0 the duplicate itself is the result.
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count; ++i) {
        // A folder that already exists is fine here; the open below still fails if the name is a
        // link or not a folder.
        if (create && ::mkdirat(dir.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            return os_failure(join(parts, i + 1), errno);
        Fd next(::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return os_failure(join(parts, i + 1), errno);
        dir = std::move(next);
    }
    return dir;
}

// One archive being unpacked: what was made so far decides what later entries may do.
class Extraction {
public:
    Extraction(struct archive* in, int root, const Limits& limits) : m_in(in), m_root(root), m_limits(limits) {}

    Result<void> entry(struct archive_entry* entry)
    {
        // Counted before anything else, so entries that are skipped use up the limit too.
        if (++m_entries > m_limits.max_entries)
            return failf("the archive has more than {} entries", m_limits.max_entries);
        const char* raw = archive_entry_pathname(entry);
        m_shown = raw ? raw : "";
        auto parts = raw ? clean_components(raw) : std::nullopt;
        if (!parts)
            return refuse("its path leaves the extraction folder");
        // The entry names the extraction folder itself, as "./" does; there is nothing to make.
        if (parts->empty())
            return {};
        // The check must come first, because write relies on what it established, such as a usable
        // hard link target.
        TRY(check(entry, *parts));
        return write(entry, *parts);
    }

private:
    std::unexpected<Error> refuse(std::string_view why) const { return failf("refusing entry {:?}: {}", m_shown, why); }

    Result<void> check(struct archive_entry* entry, const Parts& parts)
    {
        auto rel = join(parts);
        // Nothing is written at or below a link made earlier in this archive.
        if (under_any(rel, m_links))
            return refuse("it would be written through a link");
        auto type = archive_entry_filetype(entry);
        // Asked before the file type, since a hard link is marked by its target and not by a type
        // of its own. The target must be the recorded name of an earlier file, so a folder, a link
        // or a later entry is refused.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            auto target = clean_components(hardlink);
            if (!target || target->empty() || !m_files.contains(join(*target)))
                return refuse("its hard link target leaves the extraction folder");
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            int followed = 0;
            // A relative link target starts from the folder holding the link, hence the parts
            // without the last one.
            if (!target || !resolve(Parts(parts.begin(), parts.end() - 1), target, followed))
                return refuse("its link target leaves the extraction folder");
            m_links.emplace(rel, target);
        } else if (type == AE_IFREG) {
            auto size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            // Counted by the size the header gives, so sparse entries cannot add up unseen.
            if (size < 0 || static_cast<uint64_t>(size) > m_limits.max_total_bytes - m_declared)
                return refuse(fmt::format("the archive unpacks to more than {} bytes", m_limits.max_total_bytes));
            // The sum never passes the limit, so the subtraction in the test above cannot wrap:
            // with a limit of 100 and 70 declared, 30 is left and a size of 40 is refused.
            m_declared += static_cast<uint64_t>(size);
            m_files.insert(rel);
        } else if (type != AE_IFDIR) {
            return refuse("devices, pipes and sockets are not unpacked");
        }
        // Parents need no entries of their own: "a/b/c" records "a" and "a/b", which write will
        // create.
        for (size_t i = 1; i < parts.size(); ++i)
            m_dirs.insert(join(parts, i));
        if (type == AE_IFDIR)
            m_dirs.insert(rel);
        else if (archive_entry_hardlink(entry))
            m_files.insert(rel);
        return {};
    }

    // Where a link's `target`, written in the folder `at`, leads through the links made so far;
    // nothing when it leaves the root. A name not made yet may still become a link to anywhere
    // inside, so a ".." after one is refused: the folder it would climb from is not known.
    std::optional<Parts> resolve(Parts at, std::string_view target, int& followed) const
    {
        // An absolute target is refused outright, even one that names a place inside the
        // extraction folder.
        if (target.empty() || target.starts_with('/'))
            return std::nullopt;
        bool unknown = false;
        size_t start = 0;
        while (start <= target.size()) {
            auto slash = target.find('/', start);
            auto part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            start = slash == std::string_view::npos ? target.size() + 1 : slash + 1;
            if (part.empty() || part == ".")
                continue;
            if (part == "..") {
                // Climbing above the root ends the walk: for a link in folder "a", "../c" leads to
                // "c", while "../../c" finds `at` empty at the second "..".
                if (unknown || at.empty())
                    return std::nullopt;
                at.pop_back();
                continue;
            }
            at.emplace_back(part);
            if (unknown)
                continue;
            auto path = join(at);
            if (auto link = m_links.find(path); link != m_links.end()) {
                // The count is shared by all nested calls, which bounds loops: once a points to b
                // and b to a, a new link to a is refused when the 41st link would be followed.
                if (++followed > MAX_LINKS)
                    return std::nullopt;
                // Replaces the link's own name with the place it leads to, starting from the
                // folder that holds it; the remaining parts then go on from there.
                at.pop_back();
                auto to = resolve(std::move(at), link->second, followed);
                if (!to)
                    return std::nullopt;
                at = std::move(*to);
            } else if (!m_dirs.contains(path) && !m_files.contains(path)) {
                unknown = true;
            }
        }
        return at;
    }

    Result<void> write(struct archive_entry* entry, const Parts& parts)
    {
        auto rel = join(parts);
        // Set-id and sticky bits are cut whatever the mask says: 04755 with the default mask
        // becomes 0755.
        auto perm = static_cast<mode_t>(archive_entry_perm(entry) & m_limits.mode_mask & 0777);
        auto parent = TRY(open_folder(m_root, parts, parts.size() - 1, true));
        const auto& leaf = parts.back();
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            // Taken without a test because check has already refused a target that does not clean
            // up or is empty.
            auto target = *clean_components(hardlink);
            auto from = TRY(open_folder(m_root, target, target.size() - 1, false));
            // The flag 0 means a link at the source name would not be followed. A name that
            // already exists makes this fail, unlike a regular file, which replaces it.
            if (::linkat(from.get(), target.back().c_str(), parent.get(), leaf.c_str(), 0) != 0)
                return os_failure(rel, errno);
            return {};
        }
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR: {
            // The folder may already exist, made as the parent of an earlier entry with mode 0700.
            // It is then reopened and given the archive's mode, with owner access kept so later
            // entries can still be placed in it.
            if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST)
                return os_failure(rel, errno);
            auto dir = TRY(open_folder(parent.get(), {leaf}, 1, false));
            ::fchmod(dir.get(), perm | 0700);
            return {};
        }
        case AE_IFLNK:
            if (::symlinkat(archive_entry_symlink(entry), parent.get(), leaf.c_str()) != 0)
                return os_failure(rel, errno);
            return {};
        default:
            return write_file(entry, parent.get(), leaf, rel, perm);
        }
    }

    Result<void> write_file(struct archive_entry* entry, int parent, const std::string& leaf, const std::string& rel, mode_t perm)
    {
        // O_NOFOLLOW: an earlier entry of the same name that is a link is never written through.
        ::unlinkat(parent, leaf.c_str(), 0);
        // With the old name removed, O_EXCL insists on a new file. A repeated name thus replaces
        // the earlier file, and other hard links to that one keep their contents. Mode 0600 holds
        // until the data is complete.
        Fd file(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0)
            return os_failure(rel, errno);
        const void* block = nullptr;
        size_t len = 0;
        la_int64_t offset = 0;
        la_int64_t end_offset = 0;
        for (;;) {
            int r = archive_read_data_block(m_in, &block, &len, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return fail(reason_of(m_in));
            // Counts the data actually read, apart from the declared sizes, because a header
            // without a size was counted as 0. The test comes before the block is written.
            m_unpacked += len;
            if (m_unpacked > m_limits.max_total_bytes)
                return refuse(fmt::format("the archive unpacks to more than {} bytes", m_limits.max_total_bytes));
            // Blocks carry their own offsets, so gaps between them in a sparse file are left as
            // holes.
            TRY(write_all(file.get(), static_cast<const char*>(block), len, offset, rel));
            end_offset = std::max(end_offset, offset + static_cast<la_int64_t>(len));
        }
        // A sparse entry's hole at the end still counts toward its size.
        auto size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : end_offset;
        // Extends only: if the last block ends at 4096 and the header says 10000, the file grows
        // to 10000 with a hole at the end.
        if (size > end_offset && ::ftruncate(file.get(), size) != 0)
            return os_failure(rel, errno);
        // Applied through the descriptor after writing, with owner read and write added: 0444
        // becomes 0644.
        if (::fchmod(file.get(), perm | 0600) != 0)
            return os_failure(rel, errno);
        return {};
    }

    static Result<void> write_all(int fd, const char* p, size_t left, la_int64_t offset, const std::string& rel)
    {
        while (left > 0) {
            ssize_t n = ::pwrite(fd, p, left, offset);
            if (n < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
            // Short writes move on by what was written.
            if (n <= 0)
                return os_failure(rel, n < 0 ? errno : EIO);
            p += n;
            offset += n;
            left -= static_cast<size_t>(n);
        }
        return {};
    }

    struct archive* m_in;
    int m_root;
    // Held by reference; the caller's limits must outlive the extraction, which holds because it
    // lives only inside extract_safe.
    const Limits& m_limits;
    // The entry's name as the archive gives it, set before the checks so that refuse can quote it.
    std::string m_shown;
    uint64_t m_entries = 0;
    uint64_t m_unpacked = 0;
    uint64_t m_declared = 0;
    // What the archive made so far: links with their targets, folders, and files.
    std::map<std::string, std::string> m_links;
    std::set<std::string> m_dirs;
    std::set<std::string> m_files;
};

} // namespace

Result<void> extract_safe(const std::filesystem::path& archive_file, const std::filesystem::path& dest, const Limits& limits)
{
    std::error_code ec;
    // symlink_status does not follow a link, so a `dest` that is itself a link to a folder is
    // refused. An error while testing for emptiness also counts as not empty.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dest, ec)) || !std::filesystem::is_empty(dest, ec))
        return failf("extraction folder {} must be an existing empty folder", dest.string());
    std::unique_ptr<struct archive, ReadFree> in(archive_read_new());
    if (!in)
        return fail("out of memory");
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_filter_xz(in.get());
    archive_read_support_filter_zstd(in.get());
    archive_read_support_filter_bzip2(in.get());
    Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0)
        return os_failure(dest.string(), errno);
    if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return fail(reason_of(in.get()));

    Extraction extraction(in.get(), root.get(), limits);
    for (;;) {
        // The entry belongs to the reader and is reused by the next header call, so it is not
        // freed or kept. That call also skips data left unread, such as the body of a hard link
        // entry.
        struct archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return {};
        // A warning still leaves a usable header, so only worse results stop the extraction.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(reason_of(in.get()));
        TRY(extraction.entry(entry));
    }
}

Result<void> check_links_stay_inside(const std::filesystem::path& folder)
{
    Fd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return os_failure(folder.string(), errno);
    std::error_code ec;
    // The iterator does not descend into linked folders by default; a link is examined as an entry
    // and not walked through.
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        auto rel = it->path().lexically_relative(folder).generic_string();
        // The kernel follows the link and every link after it, never leaving the folder.
        auto opened = fs::open_beneath(root.get(), rel, O_PATH);
        // Only leaving the folder (EXDEV) or too many links (ELOOP) is refused. Other failures,
        // such as ENOENT for a target that does not exist, let the walk go on.
        if (!opened && (opened.error().os_error == EXDEV || opened.error().os_error == ELOOP))
            return failf("refusing entry {:?}: its link target leaves the extraction folder", rel);
    }
    if (ec)
        return os_failure(folder.string(), ec.value());
    return {};
}

} // namespace qv::archive
