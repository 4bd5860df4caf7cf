#include "local/command_host.h"

#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"
#include "core/paths.h"
#include "exec/checked_fs.h"
#include "proc/sandbox.h"

namespace tools::local {
namespace {

// The command may change the allowed roots and the temporary folder, read and run the system
// folders, and reach nothing else. Without Landlock it runs as before, and we say so once.
proc::Sandbox command_sandbox()
{
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    auto folders = proc::command_folders(exec::allowed_roots(), ec ? std::string() : tmp.string(),
                                         qv::env::get("PATH").value_or(""), qv::paths::home().value_or(""));
    auto box = proc::Sandbox::prepare(folders);
    if (box && box->confines())
        return std::move(*box);
    static std::once_flag said;
    std::call_once(said, [&] {
        std::string why = box ? "the kernel has no Landlock" : box.error().message;
        std::string note = fmt::format("[quorvane-tools] bash_run: {}; commands run without the file-system sandbox\n", why);
        ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
        (void)ignored;
    });
    return {};
}

} // namespace

struct CommandPlace::Impl {
    exec::Fd dir_fd;
    proc::Sandbox sandbox;
};

CommandPlace::CommandPlace() : impl(std::make_unique<Impl>()) {}
CommandPlace::~CommandPlace() = default;

std::vector<std::string> shell_argv(std::string_view text) { return { "sh", "-c", std::string(text) }; }

const char* home_variable() { return "HOME"; }

qv::Result<void> place_command(proc::Command& cmd, const std::optional<exec::CheckedPath>& workdir, CommandPlace& place)
{
    if (workdir) {
        // The command starts in the directory that was checked, not in whatever the name
        // leads to by the time it starts.
        place.impl->dir_fd = TRY(exec::open_checked(*workdir, O_RDONLY | O_DIRECTORY));
        cmd.cwd_fd = place.impl->dir_fd.get();
    }
    place.impl->sandbox = command_sandbox();
    cmd.before_exec = [sandbox = &place.impl->sandbox] { return sandbox->enter(); };
    return {};
}

} // namespace tools::local
