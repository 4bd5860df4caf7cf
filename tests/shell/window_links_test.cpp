// The real window with a page at the gateway's origin: only the user's own presses open the
// system browser (the opener recorder on PATH), once for each press, whatever the page's
// scripts click or open.

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "support/gateway_pages.h"
#include "program_run.h"
#include "shell/gtk/gtk_shell.h"
#include "support/deadline.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "window_press.h"

namespace qv::shell {
namespace {

using namespace std::chrono_literals;

// The page bursts 20 script clicks on links and 50 window.open calls at load (nobody pressed
// anything) and again inside the handler of a real click on the link that fills the window.
constexpr const char* PAGE = R"HTML(<!doctype html><html><body style="margin:0">
<a id="all" href="https://example.invalid/followed" style="position:fixed;inset:0;display:block;background:#246">follow</a>
<script>
  function burst(tag) {
    for (var i = 0; i < 20; i++) {
      var a = document.createElement('a');
      a.href = 'https://example.invalid/' + tag + '/click/' + i;
      document.body.append(a);
      a.click();
    }
    for (var j = 0; j < 50; j++) window.open('https://example.invalid/' + tag + '/open/' + j);
  }
  document.getElementById('all').addEventListener('click', function () { burst('in-click'); });
  window.addEventListener('load', function () {
    burst('unprompted');
    setTimeout(function () { window.__QV_BRIDGE__.invoke('qv_test_ready', {}); }, 300);
  });
</script></body></html>)HTML";

std::vector<std::string> lines_of(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(WindowLinks, OnlyTheUsersPressOpensTheBrowserAndEachPressOnce)
{
    QV_REQUIRE_DISPLAY();
    testing::TempHome home;
    const auto opened = home / "xdg-open.log";
    env::set("QV_XDG_OPEN_LOG", opened.string());
    env::set("PATH", (testing::source_root() / "tests/bin").string() + ":" + env::get("PATH").value_or("/usr/bin:/bin"));
    testing::GatewayPages gateway;
    ASSERT_TRUE(gateway.running()) << "port 28789 is taken";
    gateway.page("/links", PAGE);

    auto made = gtk::GtkShell::create({.web_data_dir = home / "webview", .access_check = testing::with_ready_call});
    ASSERT_TRUE(made) << made.error().message;
    auto& shell = **made;
    desktop_e2e::X11Session x;
    ASSERT_TRUE(x.ok());

    std::thread user;
    std::mutex m;
    std::vector<size_t> after_click;
    shell.set_command_handler([&](const std::string& command, Json, const CommandCaller&, CommandReply reply) {
        reply(OrderedJson(nullptr));
        if (command != "qv_test_ready" || user.joinable())
            return;
        user = std::thread([&] {
            auto window = x.window_of(::getpid());
            if (!window) {
                shell.request_exit(1);
                return;
            }
            for (size_t press = 1; press <= 2; ++press) {
                testing::press_middle(x, *window);
                desktop_e2e::eventually([&] { return lines_of(opened).size() >= press; }, 10s);
                // Whatever else the press would open comes within this.
                std::this_thread::sleep_for(1500ms);
                std::lock_guard g(m);
                after_click.push_back(lines_of(opened).size());
            }
            shell.request_exit(0);
        });
    });
    ASSERT_TRUE(shell.create_window({.label = "main", .url = gateway.url("/links"), .title = "links", .width = 600, .height = 400}));
    testing::run_with_deadline(shell, 90s, "the page never got ready");
    if (user.joinable())
        user.join();
    env::unset("QV_XDG_OPEN_LOG");

    std::lock_guard g(m);
    EXPECT_EQ(after_click, (std::vector<size_t> {1, 2}));
    std::vector<std::string> unprompted;
    for (const auto& line : lines_of(opened)) {
        EXPECT_TRUE(line.starts_with("https://example.invalid/")) << line;
        if (line.find("unprompted") != std::string::npos)
            unprompted.push_back(line);
    }
    EXPECT_EQ(unprompted, std::vector<std::string> {}) << "opened without a press";
}

} // namespace
} // namespace qv::shell
