/*
 * Copies files into the workspace's inbox and lists, removes and describes them there. The file
 * name carries the record: stage_attachment writes "<id>-<name>", and listing and removal recover
 * the id by splitting at the first dash. Nothing is kept in memory between calls, so any change to
 * that naming must be made in all three places. Names are read and files created or deleted
 * relative to an open directory descriptor.
 */
#include "workspace/attachments.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/utf8.h"
#include "workspace/workspace_root.h"

namespace qv::workspace {
namespace {

namespace stdfs = std::filesystem;

// How many later ids a stage tries when its name is taken.
constexpr int ID_ATTEMPTS = 1000;

// Owns a descriptor and closes it on every way out of the scope. A negative value is allowed and
// ignored; copying is forbidden because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// At most `limit` bytes: the size that was examined and checked against the cap.
Result<void> copy_content(int from, int to, uint64_t limit)
{
    char buf[1 << 16];
    uint64_t done = 0;
    while (done < limit) {
        // The request is capped by what remains: with a limit of 100000 the reads ask for at most
        // 65536 and then 34464 bytes, so data appended to the source meanwhile is not copied.
        ssize_t n = ::read(from, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - done)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(text::os_error(errno));
        }
        // A source that ends before the limit counts as success and leaves a shorter copy.
        if (n == 0)
            return {};
        // A write may accept only part of the buffer, so the rest is offered again from the new
        // offset.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(text::os_error(errno));
            }
            off += w;
        }
        done += static_cast<uint64_t>(n);
    }
    return {};
}

} // namespace

std::string sanitize_attachment_name(std::string_view name)
{
    // Replacing single bytes leaves UTF-8 intact, since these ASCII characters never occur inside
    // a longer sequence. "a/b:c.txt" becomes "a_b_c.txt"; with no slash left, the name cannot
    // reach into another folder.
    std::string out(name);
    for (char& c : out)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            c = '_';
    return out;
}

Result<stdfs::path> inbox_dir()
{
    auto inbox = TRY(workspace_root()) / "inbox";
    struct stat st {};
    // Whatever already has this name is accepted without checking its type. If it is not a
    // directory, the caller's own open fails.
    if (::lstat(inbox.c_str(), &st) == 0)
        return inbox;
    std::error_code ec;
    stdfs::create_directories(inbox, ec);
    if (ec)
        return failf("create {}: {}", inbox.string(), text::os_error(ec.value()));
    return inbox;
}

Result<AttachmentMeta> stage_attachment(const StageAttachmentArgs& args, uint64_t now_ms)
{
    const std::string& src = args.src_path;
    // The system would read a NUL as the end of the name and stage some other file.
    if (src.find('\0') != std::string::npos)
        return failf("cannot stat {}: {}", utf8::lossy(src), "file name contained an unexpected NUL byte");
    if (args.original_name && args.original_name->find('\0') != std::string::npos)
        return fail("attachment name contained an unexpected NUL byte");
    struct stat st {};
    // Links are followed here, so a link to a file is examined as that file and a link to a folder
    // is refused.
    if (::stat(src.c_str(), &st) != 0)
        return failf("cannot stat {}: {}", src, text::os_error(errno));
    if (S_ISDIR(st.st_mode))
        return failf("{} is a directory (drop a file, not a folder)", src);
    // Judged again on what was opened; a pipe or device would hold the command lane.
    auto source = fs::RegularFile::open(src);
    // Only the wrong kind of file is reported at once. Any other failure to open is held back
    // until the size and inbox checks are done, then reported as a failed copy.
    if (!source && source.error().code == "not_regular")
        return failf("{} {}", src, source.error().message);
    // The opened file's size is preferred because it belongs to the very file that will be copied;
    // the earlier figure serves only when the open failed.
    uint64_t size = source ? source->size() : static_cast<uint64_t>(st.st_size);
    if (size > ATTACHMENT_MAX_BYTES)
        return failf("{} is too large: {} bytes (cap {} bytes)", src, size, ATTACHMENT_MAX_BYTES);
    auto inbox = TRY(inbox_dir());

    // A given name wins over the one in the path. A path ending in a slash has an empty last part
    // and falls back to "attachment".
    std::string name;
    if (args.original_name)
        name = *args.original_name;
    else if (auto leaf = stdfs::path(src).filename(); !leaf.empty())
        name = utf8::lossy(leaf.native());
    else
        name = "attachment";
    // Only the name on disk is made harmless for file systems; the returned record keeps the name
    // as it was given.
    std::string safe = sanitize_attachment_name(name);

    if (!source)
        return failf("copy {} -> {}: {}", src, (inbox / fmt::format("{}-{}", now_ms, safe)).string(), source.error().message);
    Fd dir(::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return failf("copy {} -> {}: {}", src, (inbox / fmt::format("{}-{}", now_ms, safe)).string(), text::os_error(errno));

    // If "1700000000000-a.txt" exists, the next try is "1700000000001-a.txt". The id can therefore
    // run ahead of the clock value passed in.
    uint64_t id = now_ms;
    std::string leaf;
    int out = -1;
    for (int attempt = 0; attempt < ID_ATTEMPTS; ++attempt, ++id) {
        leaf = fmt::format("{}-{}", id, safe);
        // O_EXCL makes the existence check and the creation one step, so no other process can slip
        // a file in between. Mode 0600 keeps the copy private to the user while it is being
        // filled.
        out = ::openat(dir.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; any other error would recur with the next id.
        if (out >= 0 || errno != EEXIST)
            break;
    }
    auto target = inbox / leaf;
    if (out < 0)
        return failf("copy {} -> {}: {}", src, target.string(), text::os_error(errno));
    Fd dest(out);
    auto copied = copy_content(source->fd(), dest.fd, size);
    // The source's permissions are applied last and through the descriptor, where the umask has no
    // effect. The mask drops the file-type bits, and a failure here discards the copy like a
    // failed write.
    if (copied && ::fchmod(dest.fd, source->mode() & 07777) != 0)
        copied = fail(text::os_error(errno));
    if (!copied) {
        // A cut copy would list as a real attachment.
        ::unlinkat(dir.fd, leaf.c_str(), 0);
        return failf("copy {} -> {}: {}", src, target.string(), copied.error().message);
    }
    return AttachmentMeta { std::to_string(id), utf8::lossy(target.native()), name, size, "staged" };
}

std::vector<AttachmentMeta> list_attachments()
{
    std::vector<AttachmentMeta> out;
    // An inbox that cannot be found or opened gives an empty list, not an error.
    auto inbox = inbox_dir();
    if (!inbox)
        return out;
    DIR* dir = ::opendir(inbox->c_str());
    if (!dir)
        return out;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed, so a link is listed with its own size even if it points to a
        // folder. An entry deleted since it was read is skipped.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
            continue;
        std::string shown = utf8::lossy(name);
        AttachmentMeta m;
        // Splitting at the first dash keeps later ones in the name: "1700000000000-my-file.txt"
        // gives "my-file.txt". A file without a dash gets an empty id.
        auto dash = shown.find('-');
        if (dash == std::string::npos) {
            m.original_name = shown;
        } else {
            m.id = shown.substr(0, dash);
            m.original_name = shown.substr(dash + 1);
        }
        m.staged_path = utf8::lossy((*inbox / name).native());
        m.size = static_cast<uint64_t>(st.st_size);
        m.status = m.size > 0 ? "staged" : "missing";
        out.push_back(std::move(m));
    }
    ::closedir(dir);
    // Ids compare as text, which equals newest first while they have the same number of digits.
    // Entries without an id sort last.
    std::stable_sort(out.begin(), out.end(), [](const AttachmentMeta& a, const AttachmentMeta& b) { return a.id > b.id; });
    return out;
}

Result<void> remove_attachment(const std::string& id)
{
    auto inbox = TRY(inbox_dir());
    DIR* dir = ::opendir(inbox.c_str());
    if (!dir)
        return failf("read dir: {}", text::os_error(errno));
    std::optional<std::string> victim;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (!utf8::is_valid(name))
            continue;
        auto dash = name.find('-');
        // The whole part before the first dash must match, so id "12" does not pick "123-a.txt".
        if (dash != std::string::npos && name.compare(0, dash, id) == 0 && dash == id.size()) {
            victim = name;
            break;
        }
    }
    // This descriptor belongs to the directory stream, so the deletion has to come before
    // closedir.
    int dfd = ::dirfd(dir);
    Result<void> outcome;
    if (!victim)
        outcome = failf("no attachment with id {}", id);
    else if (::unlinkat(dfd, victim->c_str(), 0) != 0)
        outcome = failf("delete {}: {}", (inbox / *victim).string(), text::os_error(errno));
    ::closedir(dir);
    return outcome;
}

Result<uint64_t> clear_attachments()
{
    auto inbox = TRY(inbox_dir());
    DIR* dir = ::opendir(inbox.c_str());
    if (!dir)
        return failf("read dir: {}", text::os_error(errno));
    // Names are collected first so that deleting does not disturb the directory being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    uint64_t removed = 0;
    // Only successful deletions are counted. A subfolder cannot be unlinked this way, so it stays
    // and is not counted.
    for (const auto& name : names)
        if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
            ++removed;
    ::closedir(dir);
    return removed;
}

// The trimmed user text comes first, followed by a blank line; a missing or blank text adds
// neither. Each file then gets one line with its path in backticks and its recorded size, and an
// empty list still produces the heading.
std::string build_attachment_message(const std::vector<AttachmentMeta>& attachments,
                                     const std::optional<std::string>& user_message)
{
    std::string out;
    if (user_message) {
        auto trimmed = text::trim_white_space(*user_message);
        if (!trimmed.empty()) {
            out += trimmed;
            out += "\n\n";
        }
    }
    out += "Attached files:\n";
    for (const auto& a : attachments) {
        std::string path;
        for (char c : a.staged_path) {
            if (c == '`')
                path += '\\';
            path += c;
        }
        out += fmt::format("- `{}` ({} bytes)\n", path, a.size);
    }
    return out;
}

} // namespace qv::workspace
