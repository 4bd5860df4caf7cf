// The real window with a page at the gateway's origin that answers with an attachment: only a
// download the user's press started goes on, into the user's download folder under a fresh
// name; the user's files of the same name, there and in HOME, stay as they were.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "support/gateway_pages.h"
#include "program_run.h"
#include "shell/gtk/gtk_shell.h"
#include "support/deadline.h"
#include "support/temp_home.h"
#include "window_press.h"

namespace qv::shell {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// A script sends the window to the attachment at load (nobody pressed anything), and again
// just after the user's click on the link that fills the window.
constexpr const char* PAGE = R"HTML(<!doctype html><html><body style="margin:0">
<a id="all" href="/attach" style="position:fixed;inset:0;display:block;background:#264">save</a>
<script>
  document.getElementById('all').addEventListener('click', function () {
    setTimeout(function () { location.href = '/attach?again'; }, 500);
  });
  window.addEventListener('load', function () {
    location.href = '/attach?unprompted';
    setTimeout(function () { window.__QV_BRIDGE__.invoke('qv_test_ready', {}); }, 1000);
  });
</script></body></html>)HTML";

std::set<std::string> names_in(const stdfs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

TEST(WindowDownloads, OnlyAPressedLinkDownloadsIntoTheDownloadFolderUnderAFreshName)
{
    QV_REQUIRE_DISPLAY();
    testing::TempHome home;
    // The user's download folder, as the desktop names it.
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    stdfs::create_directories(home / ".config");
    stdfs::create_directories(home / "Fetched");
    ASSERT_TRUE(fs::write_file_atomic(home / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
    ASSERT_TRUE(fs::write_file_atomic(home / "victim-notes.txt", "mine, at home\n"));
    ASSERT_TRUE(fs::write_file_atomic(home / "Fetched" / "victim-notes.txt", "mine, downloaded last week\n"));

    testing::GatewayPages gateway;
    ASSERT_TRUE(gateway.running()) << "port 28789 is taken";
    gateway.page("/dl", PAGE);
    gateway.route("/attach", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Disposition", "attachment; filename=\"../../victim-notes.txt\"");
        res.set_content("from the page: " + req.target + "\n", "application/octet-stream");
    });

    auto made = gtk::GtkShell::create({.web_data_dir = home / "webview", .access_check = testing::with_ready_call});
    ASSERT_TRUE(made) << made.error().message;
    auto& shell = **made;
    desktop_e2e::X11Session x;
    ASSERT_TRUE(x.ok());

    const auto fresh = home / "Fetched" / "victim-notes (1).txt";
    std::thread user;
    shell.set_command_handler([&](const std::string& command, Json, const CommandCaller&, CommandReply reply) {
        reply(OrderedJson(nullptr));
        if (command != "qv_test_ready" || user.joinable())
            return;
        user = std::thread([&] {
            if (auto window = x.window_of(::getpid())) {
                testing::press_middle(x, *window);
                desktop_e2e::eventually([&] { return fs::read_file(fresh).value_or("") == "from the page: /attach\n"; }, 20s);
                // The page's own navigation after the click comes within this.
                std::this_thread::sleep_for(2s);
            }
            shell.request_exit(0);
        });
    });
    ASSERT_TRUE(shell.create_window({.label = "main", .url = gateway.url("/dl"), .title = "downloads", .width = 600, .height = 400}));
    testing::run_with_deadline(shell, 90s, "the page never got ready");
    if (user.joinable())
        user.join();
    ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(fs::read_file(fresh).value_or("(none)"), "from the page: /attach\n");
    EXPECT_EQ(names_in(home / "Fetched"), (std::set<std::string> {"victim-notes.txt", "victim-notes (1).txt"}));
    EXPECT_EQ(fs::read_file(home / "Fetched" / "victim-notes.txt").value_or(""), "mine, downloaded last week\n");
    EXPECT_EQ(fs::read_file(home / "victim-notes.txt").value_or(""), "mine, at home\n");
    for (const auto& name : names_in(home.path()))
        EXPECT_TRUE(name == "victim-notes.txt" || name == "Fetched" || name == ".config" || name == "webview" || name.starts_with("."))
            << "a download landed in HOME: " << name;
}

} // namespace
} // namespace qv::shell
