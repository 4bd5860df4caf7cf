// The shell command tool's Windows form: cmd /C runs the command line (the process layer
// quotes its arguments), "~" is USERPROFILE, and the command starts in the checked folder by
// name. There is no command sandbox on Windows.

#include "local/command_host.h"

#include "exec/path_policy_win32.h"

namespace tools::local {

struct CommandPlace::Impl {};

CommandPlace::CommandPlace() : impl(std::make_unique<Impl>()) {}
CommandPlace::~CommandPlace() = default;

std::vector<std::string> shell_argv(std::string_view text) { return exec::windows::shell_argv(text); }

const char* home_variable() { return "USERPROFILE"; }

qv::Result<void> place_command(proc::Command& cmd, const std::optional<exec::CheckedPath>& workdir, CommandPlace&)
{
    if (workdir) {
        std::string dir = workdir->text();
        cmd.cwd = std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(dir.data()), dir.size()));
    }
    return {};
}

} // namespace tools::local
