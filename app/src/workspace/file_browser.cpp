/*
 * Lists folders, reads text and images, and hands files to the desktop's opener, all within the
 * allowed roots. Every operation on a user's path starts in prelude, which normalises it and
 * checks it against the policy; later steps use the checked target, and the normalised text serves
 * for names, messages and results. Reads examine the file first, then open it separately, so they
 * limit themselves to the size that was examined. Failures come back as readable error texts.
 */
#include "workspace/file_browser.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <glib.h>

#include "core/base64.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "exec/checked_fs.h"
#include "exec/path_policy.h"
#include "exec/quote.h"

namespace qv::workspace {
namespace {

namespace ex = ::tools::exec;

// The function-local static is created on first use and shared by the setter and after_examine. It
// is empty unless a hook has been installed.
std::function<void()>& examine_hook()
{
    static std::function<void()> hook;
    return hook;
}

// Runs between examining a file and opening it, so a test can change the file in exactly that gap.
void after_examine()
{
    if (examine_hook())
        examine_hook()();
}

// Keep the two apart: the normalised text is what the user sees, while the target is the resolved
// path that passed the policy and is the one to open.
struct Checked {
    std::string normalised;
    ex::CheckedPath target;
};

// The policy judges the normalised path, so this order matters. Callers must not touch the file
// system with the raw path before this succeeds.
Result<Checked> prelude(const std::string& raw)
{
    auto normalised = ex::normalize_user_path(raw);
    if (!normalised)
        return failf("path error: {}", normalised.error().message);
    auto target = TRY(ex::assert_path_allowed(*normalised));
    return Checked { std::move(*normalised), std::move(target) };
}

std::string shown_path(const std::string& path) { return ex::quote_path(path); }

// stat of the checked target: every component was resolved, so this follows what the
// original path's links led to without following anything new.
Result<struct stat> stat_target(const Checked& c)
{
    auto parent = ex::open_parent(c.target);
    if (!parent)
        return failf("cannot stat {}: {}", shown_path(c.normalised), parent.error().message);
    struct stat st {};
    // The target was already resolved, so a link found at this point is new. Not following it lets
    // the test below refuse it.
    if (::fstatat(parent->dir.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failf("cannot stat {}: {}", shown_path(c.normalised), text::os_error(errno));
    if (S_ISLNK(st.st_mode)) // swapped in after the check
        return failf("cannot stat {}: {}", shown_path(c.normalised), text::os_error(ELOOP));
    return st;
}

// Starts again from the checked target instead of reusing anything from stat_target, so the file
// opened may differ from the one examined. That is why callers pass read_prefix a limit of their
// own.
Result<ex::Fd> open_regular(const Checked& c)
{
    auto parent = ex::open_parent(c.target);
    if (!parent)
        return failf("cannot read {}: {}", shown_path(c.normalised), parent.error().message);
    auto fd = ex::open_for_read(*parent);
    if (!fd)
        return failf("cannot read {}: {}", shown_path(c.normalised), fd.error().message);
    return std::move(*fd);
}

// At most `limit` bytes from the start; fewer when the file is shorter by now.
Result<std::string> read_prefix(int fd, uint64_t limit, const Checked& c)
{
    std::string out;
    // The buffer starts at 1 MiB at most and doubles when full, so a large limit costs no memory
    // until the data arrives. A 3 MiB limit grows through 1, 2 and 3 MiB; a limit of zero returns
    // an empty string without reading.
    out.resize(static_cast<size_t>(std::min<uint64_t>(limit, 1 << 20)));
    size_t have = 0;
    while (have < limit) {
        if (have == out.size())
            out.resize(static_cast<size_t>(std::min<uint64_t>(limit, out.size() * 2)));
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failf("cannot read {}: {}", shown_path(c.normalised), text::os_error(errno));
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    // Drops the unused tail, which would otherwise show up as NUL bytes.
    out.resize(have);
    return out;
}

std::string lower_unicode(const std::string& s)
{
    // GLib lowers whole characters, not just ASCII, and returns a new string that must be released
    // with g_free.
    gchar* lowered = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
    std::string out(lowered ? lowered : "");
    g_free(lowered);
    return out;
}

std::string file_name_of(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void sort_entries(std::vector<DirEntry>& entries)
{
    // Each name is lowered once here, not at every comparison. The keys keep the original
    // positions because only the index list is sorted.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(lower_unicode(entries[i].name), i);
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Folders come first, then names without regard to case: file "b.txt", folder "Zed" and file
    // "A.txt" become "Zed", "A.txt", "b.txt". Names that differ only in case keep their incoming
    // order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        bool da = entries[a].kind == "dir", db = entries[b].kind == "dir";
        if (da != db)
            return da;
        return keys[a].first < keys[b].first;
    });
    std::vector<DirEntry> sorted;
    sorted.reserve(entries.size());
    // Moving is sound only after the sort is finished, since the comparison still reads the
    // entries; each index occurs once, so none is moved twice.
    for (size_t i : order)
        sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

std::vector<std::string> list_allowed_roots()
{
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& root : ex::allowed_roots()) {
        struct stat st {};
        // A configured root that does not exist or is not a folder is left out silently.
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Duplicates are recognised by their resolved path, but the root is shown as configured.
        // If two roots lead to the same folder, the first spelling is kept.
        std::string canonical = ex::resolve_target(root).text();
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end())
            continue;
        seen.push_back(std::move(canonical));
        out.push_back(utf8::lossy(root));
    }
    return out;
}

Result<ListDirResult> list_dir(const std::string& raw)
{
    auto c = TRY(prelude(raw));
    auto fd = ex::open_checked(c.target, O_RDONLY | O_DIRECTORY);
    if (!fd)
        return failf("cannot read {}: {}", shown_path(c.normalised), fd.error().message);
    DIR* dir = ::fdopendir(fd->get());
    if (!dir)
        return failf("cannot read {}: {}", shown_path(c.normalised), text::os_error(errno));
    // The directory stream owns the descriptor from here on and closedir closes it, so the wrapper
    // must let go. Had fdopendir failed, the wrapper would still own it and close it.
    fd->release();
    ListDirResult out;
    out.path = utf8::lossy(c.normalised);
    // The root folder already ends in a slash; without this test its entries would read "//etc".
    std::string prefix = c.normalised;
    if (!prefix.ends_with('/'))
        prefix += '/';
    while (true) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e)
            break;
        std::string name = e->d_name;
        if (name.empty() || name == "." || name == "..")
            continue;
        // The kind "other" with size 0 remains when the entry cannot be examined, so it is still
        // listed.
        DirEntry entry { utf8::lossy(name), utf8::lossy(prefix + name), "other", 0 };
        struct stat st {};
        // Links are not followed, so a link to a folder appears as a file with the link's own
        // size.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                entry.kind = "dir";
            } else {
                entry.kind = "file";
                entry.size = static_cast<uint64_t>(st.st_size);
            }
        }
        out.entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    sort_entries(out.entries);
    return out;
}

Result<ReadFileResult> read_file(const std::string& raw, std::optional<uint64_t> max_bytes)
{
    auto c = TRY(prelude(raw));
    auto st = TRY(stat_target(c));
    if (S_ISDIR(st.st_mode))
        return failf("{} is a directory", shown_path(c.normalised));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t limit = max_bytes.value_or(READ_FILE_DEFAULT_LIMIT);
    // With a size of 500 and a limit of 200, 200 bytes are read and the result is marked as cut. A
    // file exactly as long as the limit is not marked.
    uint64_t take = std::min(size, limit);
    after_examine();
    auto fd = TRY(open_regular(c));
    auto bytes = TRY(read_prefix(fd.get(), take, c));
    // The size is the one examined, even if the file has shrunk and the content is shorter. The
    // limit counts bytes and can split a character, which is left to the lossy conversion.
    return ReadFileResult { utf8::lossy(c.normalised), utf8::lossy(bytes), size, size > limit };
}

std::optional<std::string> image_mime(std::string_view extension)
{
    static const std::pair<std::string_view, std::string_view> TYPES[] = {
        { "png", "image/png" }, { "jpg", "image/jpeg" }, { "jpeg", "image/jpeg" }, { "gif", "image/gif" },
        { "webp", "image/webp" }, { "svg", "image/svg+xml" }, { "bmp", "image/bmp" }, { "ico", "image/x-icon" },
    };
    // The extension is expected without its dot and in any case, so "PNG" matches. An empty one
    // matches nothing.
    auto lower = text::ascii_lower(extension);
    for (auto [ext, mime] : TYPES)
        if (ext == lower)
            return std::string(mime);
    return std::nullopt;
}

Result<ReadImageResult> read_image(const std::string& raw)
{
    auto c = TRY(prelude(raw));
    auto st = TRY(stat_target(c));
    if (S_ISDIR(st.st_mode))
        return failf("{} is a directory", shown_path(c.normalised));
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Checked before anything is read, because the whole image is held in memory along with its
    // base64 form, which is a third larger.
    if (size > IMAGE_MAX_BYTES)
        return failf("image too large: {} bytes (cap {} bytes)", size, IMAGE_MAX_BYTES);
    std::string name = file_name_of(c.normalised);
    // The type comes from the name alone, never from the content: "photo.old.PNG" counts as png,
    // and a name without a dot is refused as unsupported.
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    // Bytes that are not valid UTF-8 are dropped so they cannot end up in the error text below.
    if (!utf8::is_valid(ext))
        ext.clear();
    auto mime = image_mime(ext);
    if (!mime)
        return failf("unsupported image extension: .{}", text::ascii_lower(ext));
    after_examine();
    auto fd = TRY(open_regular(c));
    // Never more than was examined: a file that grew since is cut there.
    auto bytes = TRY(read_prefix(fd.get(), size, c));
    return ReadImageResult { utf8::lossy(c.normalised), *mime, size, base64::encode(bytes) };
}

void after_examine_for_tests(std::function<void()> hook) { examine_hook() = std::move(hook); }

// Runs the program and waits a limited time for its exit. The exit callback may fire after this
// function has given up waiting, so the promise is shared and the callback's copy keeps it alive.
// Errors carry the code "spawn" when the program could not start and "exit" when it ended in
// failure.
Result<void> start_opener(const std::string& program, const std::vector<std::string>& args)
{
    // The opener tells by its exit status whether it found something to open with; one
    // that is still busy after the wait has started and is taken as opened.
    auto ended = std::make_shared<std::promise<proc::ExitStatus>>();
    proc::SpawnOptions o;
    o.program = program;
    o.args = args;
    o.stdout_mode = proc::Stdio::Null;
    o.stderr_mode = proc::Stdio::Null;
    o.on_exit = [ended](proc::ExitStatus status) { ended->set_value(status); };
    auto child = proc::spawn(std::move(o));
    if (!child)
        return std::unexpected(Error(child.error().os_error ? text::os_error(child.error().os_error) : child.error().message, "spawn"));
    auto status = ended->get_future();
    if (status.wait_for(OPENER_WAIT) != std::future_status::ready)
        return {};
    auto st = status.get();
    if (st.success())
        return {};
    std::string why;
    // These numbers follow xdg-open's exit codes, so another program passed in would have its
    // codes read the same way. Any other code yields only the plain status description.
    if (st.code == 3)
        why = "no application to open it was found";
    else if (st.code == 4)
        why = "the application could not open it";
    else if (st.code == 2)
        why = "the file was not found";
    auto shown = proc::describe_exit_status(st);
    return std::unexpected(Error(why.empty() ? shown : fmt::format("{} ({})", why, shown), "exit"));
}

Result<void> open_externally(const std::string& raw)
{
    auto c = TRY(prelude(raw));
    auto st = TRY(stat_target(c));
    if (S_ISDIR(st.st_mode))
        return failf("{} is a directory", shown_path(c.normalised));
    log::console(fmt::format("qv_ui_open_externally: {}", shown_path(c.normalised)));
    // The opener receives the resolved target rather than the path as typed, so it is given what
    // the policy approved.
    if (auto started = start_opener("xdg-open", { c.target.text() }); !started) {
        // The code separates an opener that ran and reported failure from one that never started,
        // and each gets its own message.
        if (started.error().code == "exit")
            return failf("{} was not opened: {}", shown_path(c.normalised), started.error().message);
        return failf("xdg-open failed: {}", started.error().message);
    }
    return {};
}

} // namespace qv::workspace
