/*
 * Lists, reads and replaces the workspace's markdown files and opens the workspace folder on the
 * desktop. Reading and writing both go through validate_workspace_md first, which turns the
 * caller's path into a canonical one under the root and says whether the file exists; the I/O then
 * uses that result, not the caller's string. The root is worked out again in each call and no
 * state is kept between calls. Listing does its own walk and skips that check, since it builds its
 * paths from the root itself.
 */
#include "workspace/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/utf8.h"
#include "workspace/file_browser.h"
#include "workspace/workspace_root.h"

namespace qv::workspace {
namespace {

namespace stdfs = std::filesystem;

std::string os_text(const std::error_code& ec) { return text::os_error(ec.value()); }

std::string lossy(const stdfs::path& p) { return utf8::lossy(p.native()); }

// The ASCII case of the extension is ignored: "a.MD" passes, "a." fails because its extension is a
// lone dot, and ".md" fails because a leading dot starts a name, not an extension.
bool is_md(const stdfs::path& p)
{
    auto ext = p.extension().native();
    if (ext.size() < 2)
        return false;
    ext.erase(0, 1);
    return utf8::is_valid(ext) && text::ascii_lower(ext) == "md";
}

// Whether `child` lies under `root`, component by component.
bool is_under(const stdfs::path& child, const stdfs::path& root)
{
    // Comparing components rather than text keeps /a/bc from counting as under /a/b. The
    // comparison is purely lexical, so both paths must already be canonical; a root compared with
    // itself counts as under. The empty component that a trailing slash leaves in the root is
    // skipped.
    auto c = child.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++c) {
        if (r->empty())
            continue;
        if (c == child.end() || *c != *r)
            return false;
    }
    return true;
}

} // namespace

// Works for a file that does not exist too, which is how unwritten core files get listed. With
// root /w, the path /w/memory/a.md gets the rel_path "memory/a.md"; a path outside the root keeps
// its full text there.
MemoryFileEntry make_entry(const stdfs::path& path, const stdfs::path& root, bool core)
{
    MemoryFileEntry e;
    auto p = path.begin();
    bool under = true;
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) {
            under = false;
            break;
        }
    }
    if (under) {
        std::string rel;
        for (; p != path.end(); ++p) {
            if (!rel.empty())
                rel += '/';
            rel += lossy(*p);
        }
        e.rel_path = rel;
    } else {
        e.rel_path = lossy(path);
    }
    e.name = path.has_filename() ? lossy(path.filename()) : e.rel_path;
    // When stat fails, the size stays 0 and modified_at stays unset. A time before the epoch also
    // leaves modified_at unset.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        e.size_bytes = static_cast<uint64_t>(st.st_size);
        if (st.st_mtim.tv_sec >= 0)
            e.modified_at = utc_iso8601(st.st_mtim.tv_sec);
    }
    e.abs_path = lossy(path);
    e.core = core;
    return e;
}

// Core files come first in their declared order, then the notes. A workspace that does not exist
// gives an empty list rather than an error, and without a memory folder the list ends after the
// core files.
Result<std::vector<MemoryFileEntry>> list_memory_files()
{
    auto root = TRY(workspace_root());
    std::vector<MemoryFileEntry> out;
    std::error_code ec;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return out;
    for (const char* name : CORE_MEMORY_FILES)
        out.push_back(make_entry(root / name, root, true));
    auto notes = root / "memory";
    if (::stat(notes.c_str(), &st) != 0)
        return out;
    stdfs::directory_iterator it(notes, ec);
    if (ec)
        return failf("read memory/: {}", os_text(ec));
    std::vector<stdfs::path> found;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // The entry check has its own error code, so one unreadable entry is left out without
        // ending the walk. Subfolders are not entered.
        std::error_code fec;
        if (it->is_regular_file(fec) && is_md(it->path()))
            found.push_back(it->path());
    }
    // Names are compared bytewise in descending order, so "b.md" comes before "a.md" and "2.md"
    // before "10.md".
    std::sort(found.begin(), found.end(), [](const stdfs::path& a, const stdfs::path& b) {
        return a.filename().native() > b.filename().native();
    });
    for (const auto& note : found)
        out.push_back(make_entry(note, root, false));
    return out;
}

// Checks the extension first, then resolves links and "..", and only then tests the place, because
// a test on the unresolved path would say nothing about where it leads. For example, "../x.md"
// resolves to the root's parent folder and is refused.
Result<MemoryTarget> validate_workspace_md(const std::string& path)
{
    auto root = TRY(workspace_root());
    std::error_code ec;
    // The root may itself be reached through a link; comparing a resolved target with an
    // unresolved root would refuse valid files.
    auto canonical_root = stdfs::canonical(root, ec);
    if (ec)
        return failf("workspace root does not exist: {}", os_text(ec));
    stdfs::path given(path);
    // A relative path is taken from the workspace root, not from the process's current folder, so
    // a listing's rel_path can be passed back as it is.
    stdfs::path candidate = given.is_absolute() ? given : root / given;
    auto ext = candidate.extension().native();
    if (ext.size() < 2 || !utf8::is_valid(ext.substr(1)))
        return fail("refusing to touch file without extension");
    if (text::ascii_lower(ext.substr(1)) != "md")
        return failf("refusing to touch non-markdown file: .{}", ext.substr(1));
    MemoryTarget target { stdfs::canonical(candidate, ec), true };
    if (ec) {
        // A file not written yet (a listed core file, a new note): its folder must exist and
        // nothing may stand at its name, not even a link that leads nowhere.
        auto not_found = ec;
        // A second error code keeps the first one intact for the message. Only ENOENT from lstat
        // counts as a free name; a link that leads nowhere makes canonical fail but lstat succeed,
        // and so is refused.
        std::error_code pec;
        auto folder = stdfs::canonical(candidate.parent_path(), pec);
        struct stat st {};
        if (pec || !candidate.has_filename() || ::lstat((folder / candidate.filename()).c_str(), &st) == 0 || errno != ENOENT)
            return failf("file not found: {}", os_text(not_found));
        target = { folder / candidate.filename(), false };
    }
    if (!is_under(target.path, canonical_root))
        return failf("path escapes workspace root ({} not under {})", target.path.string(), canonical_root.string());
    return target;
}

Result<std::string> read_memory_file(const std::string& path)
{
    auto file = TRY(validate_workspace_md(path));
    if (!file.exists)
        return std::string(); // listed but not written yet: it starts empty
    auto content = fs::read_file(file.path);
    if (!content)
        return failf("read {}: {}", file.path.string(), content.error().message);
    // Text that is not valid UTF-8 is an error here, not something to repair silently.
    if (!utf8::is_valid(*content))
        return failf("read {}: {}", file.path.string(), "stream did not contain valid UTF-8");
    return std::move(*content);
}

Result<void> write_memory_file(const std::string& path, std::string_view content)
{
    auto target = TRY(validate_workspace_md(path));
    const auto& file = target.path;
    struct stat st {};
    // A new file gets 0644. For an existing one the mask drops the file type bits and keeps the
    // permissions, so st_mode 0100600 becomes 0600.
    mode_t mode = 0644;
    if (::stat(file.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // `file` is canonical: the rename replaces what a link led to and leaves the link alone.
    if (auto written = fs::write_file_atomic(file, content, mode); !written)
        return failf("write {}: {}", file.string(),
                     written.error().os_error ? text::os_error(written.error().os_error) : written.error().message);
    return {};
}

size_t remove_stale_temporaries()
{
    auto root = workspace_root();
    if (!root)
        return 0;
    // The filter limits the clean-up to names of markdown files. An unresolved workspace root
    // simply counts as nothing removed.
    auto ours = [](std::string_view name) { return is_md(stdfs::path(name)); };
    return fs::remove_stale_temporaries(*root, ours) + fs::remove_stale_temporaries(*root / "memory", ours);
}

Result<void> open_data_folder()
{
    auto root = TRY(workspace_root());
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
        return failf("workspace does not exist yet: {}", root.string());
    if (auto started = start_opener("xdg-open", { root.string() }); !started) {
        // Code "exit" means the opener did start but ended unsuccessfully, so it must not be
        // reported as a failure to spawn.
        if (started.error().code == "exit")
            return failf("the data folder was not opened: {}", started.error().message);
        return failf("spawn {}: {}", "xdg-open", started.error().message);
    }
    return {};
}

} // namespace qv::workspace
