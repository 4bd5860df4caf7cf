#include "proc/sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/text.h"

// Rights and fields of later ABIs than the system header may know.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace tools::proc {
namespace {

namespace fs = std::filesystem;

// struct landlock_ruleset_attr as of ABI 6; the kernel takes the prefix its ABI knows.
struct RulesetAttr {
    uint64_t handled_access_fs = 0;
    uint64_t handled_access_net = 0;
    uint64_t scoped = 0;
};

constexpr uint64_t READ_RUN = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// The rights a rule on a file (not a folder) may carry.
constexpr uint64_t FILE_RIGHTS = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE
    | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;
// `> /dev/null` opens with O_TRUNC.
constexpr uint64_t DEVICE_WRITE = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE
    | LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;

bool kernel_handles_fs(uint64_t rights)
{
    RulesetAttr attr;
    attr.handled_access_fs = rights;
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, offsetof(RulesetAttr, handled_access_net), 0);
    if (fd < 0)
        return false;
    ::close(static_cast<int>(fd));
    return true;
}

// What the ABI lets us forbid; everything not in here stays allowed by Landlock.
uint64_t handled_fs(int abi)
{
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1; // ABI 1: execute .. make_sym
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    if (landlock_guards_unix_sockets())
        rights |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
    return rights;
}

size_t attr_size(int abi)
{
    if (abi >= 6)
        return sizeof(RulesetAttr);
    if (abi >= 4)
        return offsetof(RulesetAttr, scoped);
    return offsetof(RulesetAttr, handled_access_net);
}

// A rule for `path` and what lies beneath it; a missing path gets none.
void allow(int ruleset, const fs::path& path, uint64_t rights, uint64_t handled)
{
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
        rights &= FILE_RIGHTS;
    landlock_path_beneath_attr rule {};
    rule.allowed_access = rights & handled;
    rule.parent_fd = fd;
    // A rule the kernel refuses only leaves that path out of reach.
    ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
}

std::vector<fs::path> system_folders()
{
    std::vector<fs::path> out { "/usr", "/bin", "/sbin", "/etc", "/opt", "/proc", "/sys" };
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/", ec))
        if (entry.path().filename().string().starts_with("lib"))
            out.push_back(entry.path());
    return out;
}

// Whether `inner` is `outer` or lies beneath it (real paths).
bool within(const fs::path& inner, const fs::path& outer)
{
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

std::optional<fs::path> real_folder(const fs::path& p)
{
    if (!p.is_absolute())
        return std::nullopt;
    std::error_code ec;
    auto real = fs::canonical(p, ec);
    if (ec || !fs::is_directory(real, ec))
        return std::nullopt;
    return real;
}

} // namespace

SandboxFolders command_folders(const std::vector<std::string>& roots, const std::string& temp,
                               std::string_view path_value, const std::string& home)
{
    std::vector<fs::path> guarded;
    auto real_home = real_folder(home);
    if (real_home) {
        guarded.push_back(*real_home);
        for (const char* name : KEPT_OUT)
            guarded.push_back(*real_home / name);
    }
    // A rule on a folder reaches all beneath it.
    auto holds_guarded = [&](const fs::path& dir) {
        return std::ranges::any_of(guarded, [&](const fs::path& g) { return within(g, dir); });
    };
    auto in_kept_out = [&](const fs::path& dir) {
        return std::ranges::any_of(guarded.begin() + (real_home ? 1 : 0), guarded.end(),
                                   [&](const fs::path& g) { return within(dir, g); });
    };

    SandboxFolders out;
    auto add = [](std::vector<std::string>& list, const fs::path& dir) {
        if (std::ranges::find(list, dir.string()) == list.end())
            list.push_back(dir.string());
    };
    std::vector<std::string> wanted = roots;
    wanted.push_back(temp);
    for (const auto& w : wanted)
        if (auto dir = real_folder(w); dir && !holds_guarded(*dir))
            add(out.writable, *dir);

    size_t start = 0;
    while (start <= path_value.size()) {
        size_t end = std::min(path_value.find(':', start), path_value.size());
        auto dir = real_folder(fs::path(path_value.substr(start, end - start)));
        start = end + 1;
        if (!dir || holds_guarded(*dir) || in_kept_out(*dir))
            continue;
        add(out.readable, *dir);
        std::string name = dir->filename().string();
        fs::path tree = dir->parent_path();
        if ((name == "bin" || name == "sbin" || name == "shims") && !holds_guarded(tree) && !in_kept_out(tree))
            add(out.readable, tree);
    }
    return out;
}

int landlock_abi()
{
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool landlock_guards_unix_sockets()
{
    return landlock_abi() >= 9 && kernel_handles_fs(LANDLOCK_ACCESS_FS_RESOLVE_UNIX);
}

Sandbox::~Sandbox()
{
    if (m_ruleset >= 0)
        ::close(m_ruleset);
}

Sandbox::Sandbox(Sandbox&& other) noexcept : m_ruleset(std::exchange(other.m_ruleset, -1)) {}

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept
{
    if (this != &other) {
        if (m_ruleset >= 0)
            ::close(m_ruleset);
        m_ruleset = std::exchange(other.m_ruleset, -1);
    }
    return *this;
}

qv::Result<Sandbox> Sandbox::prepare(const SandboxFolders& folders)
{
    int abi = landlock_abi();
    if (abi == 0)
        return Sandbox {};
    RulesetAttr attr;
    attr.handled_access_fs = handled_fs(abi);
    if (abi >= 6)
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, attr_size(abi), 0);
    if (fd < 0)
        return qv::failf("cannot create the Landlock rule set: {}", qv::text::os_error(errno));
    Sandbox box;
    box.m_ruleset = static_cast<int>(fd);
    uint64_t all = attr.handled_access_fs;
    for (const auto& dir : folders.writable)
        allow(box.m_ruleset, dir, all, all);
    for (const auto& dir : folders.readable)
        allow(box.m_ruleset, dir, READ_RUN, all);
    for (const auto& dir : system_folders())
        allow(box.m_ruleset, dir, READ_RUN, all);
    allow(box.m_ruleset, "/dev", READ_RUN | LANDLOCK_ACCESS_FS_IOCTL_DEV, all);
    for (const char* dev : { "/dev/null", "/dev/tty" })
        allow(box.m_ruleset, dev, DEVICE_WRITE, all);
    // Name lookups read /etc/resolv.conf, which often links into /run.
    std::error_code ec;
    if (auto resolv = fs::canonical("/etc/resolv.conf", ec); !ec)
        allow(box.m_ruleset, resolv, LANDLOCK_ACCESS_FS_READ_FILE, all);
    return box;
}

int Sandbox::enter() const noexcept
{
    // Also without Landlock: nothing the command runs gains privileges (set-uid programs).
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return errno;
    if (m_ruleset < 0)
        return 0;
    // A capable process (root) reads other processes' /proc files past the domain's ptrace
    // rule, and root would get every capability back at the exec: drop them all, for good.
    for (int cap = 0; cap < 64; ++cap)
        ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0); // refused without CAP_SETPCAP: nothing to drop then
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capset, &header, none) != 0)
        return errno;
    if (::syscall(SYS_landlock_restrict_self, m_ruleset, 0) != 0)
        return errno;
    return 0;
}

} // namespace tools::proc
