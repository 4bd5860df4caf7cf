// Which folders a command's sandbox opens: the roots and the temporary folder to write, the
// PATH folders to read and run, and never the home folder or one of the kept-out folders.

#include <filesystem>

#include <gtest/gtest.h>

#include "proc/sandbox.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using tools::proc::command_folders;

namespace {

TEST(SandboxFolders, NothingReachesTheHomeOrKeptOutFolders)
{
    qv::testing::TempDir base;
    fs::path home = fs::canonical(base.path()) / "home";
    for (const char* dir : { "Documents", ".pyenv/shims", ".pyenv/versions", ".cargo/bin", ".local/bin",
                             ".local/share/quorvane/workspace", ".config/tool/bin", "bin", "tmp" })
        fs::create_directories(home / dir);
    fs::create_directory_symlink(home, home / "Desktop"); // a root that leads to the home folder
    std::string h = home.string();

    struct Case {
        std::string path_value;
        std::vector<std::string> readable;
    } cases[] = {
        { "/usr/bin", { "/usr/bin", "/usr" } },
        { h + "/.pyenv/shims:" + h + "/.cargo/bin", { h + "/.pyenv/shims", h + "/.pyenv", h + "/.cargo/bin", h + "/.cargo" } },
        { h + "/.local/bin", { h + "/.local/bin" } }, // its parent holds .local/share
        { h + "/bin", { h + "/bin" } }, // its parent is the home folder
        { h + "/.config/tool/bin", {} },
        { h + ":/:" + h + "/.local/share/quorvane/workspace", {} },
        { "relative/bin::" + h + "/missing", {} },
    };
    for (const auto& c : cases) {
        auto got = command_folders({ h + "/Documents", h + "/Desktop", h + "/Downloads" }, h + "/tmp", c.path_value, h);
        EXPECT_EQ(got.readable, c.readable) << c.path_value;
        EXPECT_EQ(got.writable, (std::vector<std::string> { h + "/Documents", h + "/tmp" })) << c.path_value;
    }
    // The workspace lies in the application data folder; as a root it is granted itself.
    auto ws = command_folders({ h + "/.local/share/quorvane/workspace" }, h, "", h);
    EXPECT_EQ(ws.writable, (std::vector<std::string> { h + "/.local/share/quorvane/workspace" })) << "TMPDIR=HOME is not";
}

} // namespace
