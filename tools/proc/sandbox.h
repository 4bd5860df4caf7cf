#pragma once
// File-system confinement of the commands the model writes (Landlock). The rule set is built
// here, in the parent; the child only enters it between fork and exec. Inside, a command may
// change anything under the writable folders, read and run what is under the system folders,
// write to /dev/null and /dev/tty, and reach nothing else: not the user's configuration and
// credential folders, no named socket outside the writable folders where the kernel can tell,
// no signal or abstract socket outside, and (a Landlock domain never sees into processes
// outside it) not the environment or memory of any process outside through /proc.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tools::proc {

// The kernel's Landlock ABI version; 0 when it has none or it is turned off.
int landlock_abi();
// Whether the kernel can also keep commands from connecting to named sockets outside the
// writable folders (the session bus, and through it the keyring; a container engine's socket).
bool landlock_guards_unix_sockets();

// Folders under the home folder that hold the user's configuration and credentials (ours, the
// application data, keys, keyrings, cloud logins); no rule ever covers one of them.
inline constexpr const char* KEPT_OUT[] = { ".quorvane", ".local/share", ".config", ".ssh", ".gnupg",
                                            ".pki", ".aws", ".kube", ".docker" };

// What a command may reach besides the system folders, every folder by its real path.
struct SandboxFolders {
    std::vector<std::string> writable;
    std::vector<std::string> readable; // read and run
};

// `roots` and `temp` become writable, unless one is (or holds) the home folder or a kept-out
// folder, as a link or a TMPDIR could make it. The folders on `path_value` (PATH) become
// readable, so that programs the user installed in the home folder still run; a PATH folder
// named bin, sbin or shims brings its parent with it (a version manager's tree runs files
// from beside it), and none may be, hold or lie in the home folder or a kept-out folder.
SandboxFolders command_folders(const std::vector<std::string>& roots, const std::string& temp,
                               std::string_view path_value, const std::string& home);

class Sandbox {
public:
    // Nothing to enter (no Landlock): the child only gets no-new-privileges.
    Sandbox() = default;
    ~Sandbox();
    Sandbox(Sandbox&& other) noexcept;
    Sandbox& operator=(Sandbox&& other) noexcept;
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Folders that do not exist get no rule. Fails only when the kernel refuses a rule set it
    // said it supports.
    static qv::Result<Sandbox> prepare(const SandboxFolders& folders);

    bool confines() const { return m_ruleset >= 0; }
    // In the child: no new privileges, then (with a rule set) no capabilities and the rule
    // set. Async-signal-safe. 0, or the errno value of the step that failed.
    int enter() const noexcept;

private:
    int m_ruleset = -1;
};

} // namespace tools::proc
