#pragma once
// What the shell command tool does differently on each system: the shell that runs a command
// line, the variable that stands for "~", and how the command is started in its working
// directory (command_host.cpp; command_host_windows.cpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "exec/path_policy.h"
#include "proc/deadline.h"

namespace tools::local {

// `sh -c <text>` / `cmd /C <text>`.
std::vector<std::string> shell_argv(std::string_view text);
// "HOME" / "USERPROFILE".
const char* home_variable();

// What a started command needs kept until it ends (an open directory, a sandbox).
class CommandPlace {
public:
    struct Impl;
    CommandPlace();
    ~CommandPlace();
    CommandPlace(const CommandPlace&) = delete;
    CommandPlace& operator=(const CommandPlace&) = delete;
    std::unique_ptr<Impl> impl;
};

// Sets where and how `cmd` starts: in `workdir` when given (the one that was checked) and,
// where the system has one, inside the command sandbox. Fails with the description of why the
// folder cannot be entered.
qv::Result<void> place_command(proc::Command& cmd, const std::optional<exec::CheckedPath>& workdir, CommandPlace& place);

} // namespace tools::local
