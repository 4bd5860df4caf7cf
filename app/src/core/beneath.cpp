/*
 * Opens paths below a folder descriptor, by openat2 where the kernel has it and otherwise by a
 * walk over the single names. The walk keeps a queue of names still to do and a stack of the
 * folders it has entered; a link puts its target's names at the front of the queue, and ".." pops
 * the stack. Once openat2 is found missing, a process-wide flag sends later calls straight to the
 * walk. The openers for regular files build on the same entry point and then check the kind of
 * what was opened.
 */
#include "core/beneath.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/text.h"

namespace qv::fs {
namespace {

// As many links as the kernel follows in one lookup.
constexpr int MAX_LINKS = 40;

std::atomic<bool> g_walk_only {false};
// Set once openat2 answered ENOSYS: this kernel does not have it.
std::atomic<bool> g_no_openat2 {false};

// The error number comes in as an argument, so nothing called while the message is built can
// change it.
std::unexpected<Error> os_fail(int err)
{
    Error e(err == EXDEV ? std::string("the path leads out of its folder") : text::os_error(err), "io");
    e.os_error = err;
    return std::unexpected<Error>(std::move(e));
}

// Splits at slashes and drops empty names and "."; ".." stays for the walk to judge. "a//./b/../c"
// gives a, b, .., c. The names are gathered first and inserted in one go, since an insert into a
// deque invalidates `at`.
void append_names(std::string_view path, std::deque<std::string>& out, std::deque<std::string>::iterator at)
{
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!name.empty() && name != ".")
            names.emplace_back(name);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    out.insert(at, names.begin(), names.end());
}

Result<std::string> read_link(int at, const std::string& name)
{
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(at, name.c_str(), buf.data(), buf.size());
        if (n < 0)
            return os_fail(errno);
        // readlinkat cuts a long target without saying so. A completely filled buffer may
        // therefore hold a cut one, and the read is repeated with twice the room.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The same rules as RESOLVE_BENEATH, one name at a time: every step is opened with O_NOFOLLOW
// and a link's text is put in its place, so ".." counts against the folders actually entered.
Result<Fd> walk(int root, std::string_view rel, int flags, Links links, mode_t mode)
{
    if (rel.starts_with('/'))
        return os_fail(EXDEV);
    std::vector<Fd> dirs;
    // The stack starts with a duplicate, so the caller's `root` stays its own.
    dirs.emplace_back(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!dirs.back())
        return os_fail(errno);
    std::deque<std::string> todo;
    append_names(rel, todo, todo.end());
    int followed = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            // Only the root is left on the stack. "a/../b" passes, but "a/../../b" fails here at
            // the second "..".
            if (dirs.size() == 1)
                return os_fail(EXDEV);
            dirs.pop_back();
            continue;
        }
        int at = dirs.back().get();
        bool last = todo.empty();
        struct stat st {};
        // A failed fstatat is no error yet: the open below reports it, or creates the file under
        // O_CREAT. With O_NOFOLLOW in `flags`, a link in last place is not replaced by its target.
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) && (!last || !(flags & O_NOFOLLOW))) {
            // The count runs over the whole walk, so links that point at each other end in ELOOP.
            if (links == Links::Refuse || ++followed > MAX_LINKS)
                return os_fail(ELOOP);
            auto target = TRY(read_link(at, name));
            if (target.starts_with('/'))
                return os_fail(EXDEV);
            // The target goes before the names still waiting: "../b" with "c" left gives .., b, c.
            // The link was never pushed, so its target starts from the folder that holds it.
            append_names(target, todo, todo.begin());
            continue;
        }
        if (!last) {
            // O_NOFOLLOW makes the open fail if the name became a link after the check above.
            Fd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next)
                return os_fail(errno);
            dirs.push_back(std::move(next));
            continue;
        }
        Fd out(::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!out)
            return os_fail(errno);
        return out;
    }
    // The path named the folder it ended in.
    Fd out(::openat(dirs.back().get(), ".", flags | O_CLOEXEC, mode));
    if (!out)
        return os_fail(errno);
    return out;
}

} // namespace

Result<Fd> open_beneath(int root, std::string_view rel, int flags, Links links, mode_t mode)
{
    if (!g_walk_only && !g_no_openat2) {
        open_how how {};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::Refuse ? RESOLVE_NO_SYMLINKS : 0);
        // openat2 refuses an empty path, so "" becomes ".", the root itself. The walk gets there
        // with an empty queue.
        std::string path(rel.empty() ? std::string_view(".") : rel);
        // EAGAIN is retried up to eight times; the ninth in a row goes to the caller.
        for (int attempt = 0;; ++attempt) {
            long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
            if (fd >= 0)
                return Fd(static_cast<int>(fd));
            // EAGAIN: a rename elsewhere raced the lookup, which the kernel does not guess about.
            if (errno == EAGAIN && attempt < 8)
                continue;
            if (errno != ENOSYS)
                return os_fail(errno);
            g_no_openat2 = true;
            break;
        }
    }
    return walk(root, rel, flags, links, mode);
}

Result<Fd> open_beneath(const std::filesystem::path& root, std::string_view rel, int flags, Links links)
{
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return os_fail(errno);
    return open_beneath(dir.get(), rel, flags, links);
}

Result<Fd> open_regular_beneath(int root, std::string_view rel)
{
    // O_NONBLOCK keeps a pipe without a writer from blocking the open, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The kind is then read from the open descriptor,
    // so it describes the very file returned.
    auto fd = TRY(open_beneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return os_fail(errno);
    if (S_ISDIR(st.st_mode))
        return os_fail(EISDIR);
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file", "not_regular");
    return fd;
}

Result<Fd> open_regular_beneath(const std::filesystem::path& root, std::string_view rel)
{
    auto dir = TRY(open_beneath(root, "", O_PATH | O_DIRECTORY));
    return open_regular_beneath(dir.get(), rel);
}

void use_component_walk_for_tests(bool on) { g_walk_only = on; }

} // namespace qv::fs
