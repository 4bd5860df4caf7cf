// The install layout: `cmake --install` of this build into a temporary prefix, the desktop
// entry and the AppStream metainfo checked by their validators, and the installed program
// started from the prefix until its login page takes typed keys.

#include <unistd.h>

#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int code = -1;
    std::string out;
};

Ran run_tool(std::vector<std::string> argv)
{
    proc::SpawnOptions o;
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    auto done = proc::run_capture(std::move(o), std::chrono::milliseconds(240000));
    if (!done)
        return {-1, done.error().message};
    return {done->status.code.value_or(-1), done->stdout_text + done->stderr_text};
}

class Installed : public DesktopProgram {};

TEST_F(Installed, TheInstalledProgramValidatesAndStartsAtItsLoginPage)
{
    fs::path prefix = m_tmp / "prefix";
    auto installed = run_tool({QV_CMAKE_COMMAND, "--install", qv::testing::binary_root().string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.code, 0) << installed.out;

    const std::string id = "com.brenmoor.quorvane";
    for (const char* p : {"quorvane", "quorvane-launcher", "quorvane-tools", "quorvane-terminal"})
        EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quorvane" / p)) << p;
    EXPECT_TRUE(fs::is_symlink(prefix / "bin/quorvane"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quorvane/resources/icons/32x32.png"));
    // The gateway plugin folder with this system's part of it: the programs the plugin starts.
    for (const char* p : {"quorvane-tools", "quorvane-web-fetch"}) {
        auto shipped = prefix / "lib/quorvane/resources/vora-plugin" / p;
        EXPECT_TRUE(fs::is_regular_file(shipped)) << p;
        EXPECT_EQ(::access(shipped.c_str(), X_OK), 0) << p;
    }
    for (const char* size : {"32x32", "128x128", "256x256"})
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor" / size / "apps" / (id + ".png"))) << size;

    auto desktop = run_tool({"desktop-file-validate", (prefix / "share/applications" / (id + ".desktop")).string()});
    EXPECT_EQ(desktop.code, 0) << desktop.out;
    EXPECT_EQ(desktop.out, "");
    auto metainfo = run_tool({"appstreamcli", "validate", "--no-net", (prefix / "share/metainfo" / (id + ".metainfo.xml")).string()});
    EXPECT_EQ(metainfo.code, 0) << metainfo.out;

    // The Debian package of the same layout, under /usr.
    fs::path packages = m_tmp / "packages";
    auto packed = run_tool({QV_CPACK_COMMAND, "--config", (qv::testing::binary_root() / "CPackConfig.cmake").string(), "-B", packages.string()});
    ASSERT_EQ(packed.code, 0) << packed.out;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(packages))
        if (e.path().extension() == ".deb")
            deb = e.path();
    ASSERT_FALSE(deb.empty()) << packed.out;
    auto listing = run_tool({"dpkg-deb", "--contents", deb.string()});
    EXPECT_NE(listing.out.find("./usr/lib/quorvane/quorvane"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("./usr/bin/quorvane -> ../lib/quorvane/quorvane"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("./usr/share/applications/com.brenmoor.quorvane.desktop"), std::string::npos);
    EXPECT_NE(listing.out.find("./usr/lib/quorvane/resources/vora-plugin/quorvane-tools"), std::string::npos) << listing.out;
    auto info = run_tool({"dpkg-deb", "--field", deb.string(), "Package", "Version", "Depends"});
    EXPECT_NE(info.out.find("Package: quorvane"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("libwebkit2gtk-4.1"), std::string::npos) << info.out;

    // The program from the prefix, as a user starts it by name, with its own resources folder
    // (the gateway an installer adds is the stand-in) and the plugin folder it ships.
    qv::testing::make_gateway_resources(prefix / "lib/quorvane/resources");
    auto opts = options();
    opts.program = prefix / "bin/quorvane";
    opts.resources.clear();
    ProgramRun run(opts);
    ASSERT_TRUE(run.started()) << run.start_error();
    auto window = wait_for_window(run);
    ASSERT_TRUE(window) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : run.log_lines())
            if (line.find("qv://localhost/") != std::string::npos)
                return true;
        return false;
    }, 60s));
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : run.stderr_lines())
            if (line == "[quorvane] vora plugin: installed fresh")
                return true;
        return false;
    }, 30s)) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    EXPECT_EQ(::access((m_home / ".quorvane/extensions/vora/quorvane-tools").c_str(), X_OK), 0);
    ASSERT_FALSE(wait_for_settled_picture(*window).empty()) << "nothing was drawn in the window";
    // The login page puts the focus in its e-mail field: typed keys change the picture.
    bool typed = eventually([&] {
        Picture before = take_picture(window->id);
        m_x->focus(window->id);
        m_x->type("a");
        return eventually([&] {
            Picture now = take_picture(window->id);
            return !now.empty() && !before.empty() && !now.same_as(before);
        }, 3s);
    }, 90s);
    EXPECT_TRUE(typed) << "the installed program's login page never took typed keys";
    EXPECT_EQ(wait_for_settled_picture(*window).save_png(artifact("installed-login-page.png")), "");
    run.signal(SIGTERM);
    EXPECT_TRUE(run.wait_exit(30s));
}

} // namespace
} // namespace qv::desktop_e2e
