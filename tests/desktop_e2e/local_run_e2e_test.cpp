// `scripts/run.sh --local` as a newcomer runs it: the script starts the fake cloud with its demo
// account, the stand-in gateway as resources and a private keyring session; the demo account
// is typed into the login page and the dashboard comes up. Pictures under <build>/artifacts.

#include <csignal>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/process.h"
#include "program_run.h"
#include "support/children.h"
#include "support/paths.h"
#include "support/gateway_port.h"
#include "support/temp_home.h"
#include "window_picture.h"
#include "x11_session.h"
#include "support/skip.h"

namespace qv::desktop_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* DEMO_EMAIL = "demo@quorvane.local";
constexpr const char* DEMO_PASSWORD = "demo-password";

// The process's start time (field 22 of its stat line), so a pid taken by another process
// later is never mistaken for it; nothing once it has gone.
std::optional<unsigned long long> start_time(pid_t pid)
{
    std::string text = qv::testing::proc_text(fmt::format("/proc/{}/stat", pid)).value_or("");
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && rest >> field; ++i) {
    }
    unsigned long long started = 0;
    if (!(rest >> started))
        return std::nullopt;
    return started;
}

std::string exe_name(pid_t pid)
{
    std::error_code ec;
    return std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec).filename().string();
}

class LocalRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!pictures_available())
            QV_SKIP() << "no X display";
        m_x.emplace();
        ASSERT_TRUE(m_x->ok());
    }

    // The script's program starts the launcher and the gateway in process groups of their own:
    // each is ended and waited for, and the gateway port is free again before the lock on it
    // goes to the next test.
    void TearDown() override
    {
        std::vector<std::pair<pid_t, unsigned long long>> started;
        for (pid_t p : m_child ? descendants(m_child->pid()) : std::vector<pid_t> {})
            if (auto t = start_time(p))
                started.emplace_back(p, *t);
        if (m_child && !m_child->try_wait().value_or(std::nullopt))
            (void)m_child->kill_group(SIGTERM);
        if (m_child)
            (void)m_child->wait_for(30s);
        for (auto [p, t] : started) {
            auto ours = [&, p = p, t = t] { return start_time(p) == t; };
            if (!eventually([&] { return !ours(); }, 10s) && ours())
                ::kill(p, SIGKILL);
        }
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed()) << "a gateway still holds the gateway port";
    }

    void start()
    {
        proc::SpawnOptions spawn;
        spawn.program = (qv::testing::source_root() / "scripts/run.sh").string();
        spawn.args = {"--local"};
        spawn.cwd = m_tmp.path();
        // A fresh run of the script: its own session, the build that exists, a home of its own.
        spawn.env = env::child_environment({{"QV_RUN_SKIP_BUILD", "1"}, {"QV_BUILD_DIR", qv::testing::binary_root().string()},
                                            {"QV_LOCAL_HOME", m_home.string()}, {"GDK_BACKEND", "x11"}},
                                           {"QV_IN_TEST_SESSION", "VORA_API_KEY", "VORA_BASE", "VORA_URL", "VORA_API_URL",
                                            "BRENMOOR_VORA_URL", "QV_RESOURCES_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
        spawn.on_line = [this](proc::Stream, std::string line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        };
        auto child = proc::spawn(std::move(spawn));
        ASSERT_TRUE(child) << child.error().message;
        m_child = std::move(*child);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool saw(const std::string& needle)
    {
        for (const auto& line : lines())
            if (line.find(needle) != std::string::npos)
                return true;
        return false;
    }

    // The desktop program that the script started, once it runs.
    std::optional<pid_t> program_pid()
    {
        for (pid_t p : descendants(m_child->pid()))
            if (exe_name(p) == "quorvane")
                return p;
        return std::nullopt;
    }

    qv::testing::TempDir m_tmp {"qv-local-run"};
    std::filesystem::path m_home = m_tmp.path() / "local-home";
    std::optional<X11Session> m_x;
    std::unique_ptr<proc::Child> m_child;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST_F(LocalRun, TheDemoAccountSignsInAndTheDashboardComesUp)
{
    start();
    std::optional<WindowInfo> window;
    ASSERT_TRUE(eventually([&] {
        if (auto pid = program_pid())
            window = m_x->window_of(*pid);
        return window.has_value();
    }, 120s)) << fmt::format("{}", fmt::join(lines(), "\n"));
    EXPECT_TRUE(saw(fmt::format("sign in as {} / {}", DEMO_EMAIL, DEMO_PASSWORD)));
    // The window carries the application's icon, found in the resources the script made.
    EXPECT_FALSE(saw("no Resources-dir icon resolved"));
    EXPECT_FALSE(saw("window.set_icon failed"));

    // Keys reach the e-mail field once the login page has taken the focus.
    ASSERT_TRUE(eventually([&] {
        Picture before = take_picture(window->id);
        m_x->focus(window->id);
        m_x->type("a");
        return eventually([&] {
            Picture now = take_picture(window->id);
            return !now.empty() && !before.empty() && !now.same_as(before);
        }, 3s);
    }, 90s)) << "the login page never took typed keys";
    m_x->press_chord("Control_L", "a");
    m_x->press_key("BackSpace");
    std::this_thread::sleep_for(1s);
    Picture login = take_picture(window->id);
    auto artifacts = qv::testing::binary_root() / "artifacts";
    std::filesystem::create_directories(artifacts);
    EXPECT_EQ(login.save_png(artifacts / "local-run-login.png"), "");

    m_x->focus(window->id);
    m_x->type(DEMO_EMAIL);
    m_x->press_key("Tab");
    m_x->type(DEMO_PASSWORD);
    m_x->press_key("Return");

    ASSERT_TRUE(eventually([&] { return saw(fmt::format("vora_login: success — user={}", DEMO_EMAIL)); }, 120s))
        << fmt::format("{}", fmt::join(lines(), "\n"));
    // The dashboard: a page other than the login page, drawn and then still.
    Picture dashboard;
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(2s);
        Picture a = take_picture(window->id);
        std::this_thread::sleep_for(1s);
        Picture b = take_picture(window->id);
        if (a.empty() || a.uniform() || !a.same_as(b) || a.same_as(login))
            return false;
        dashboard = b;
        return true;
    }, 120s)) << "the window never settled on the dashboard";
    EXPECT_EQ(dashboard.save_png(artifacts / "local-run-dashboard.png"), "");

    // Closing the window ends the program, and the script takes its fake cloud with it.
    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = m_child->wait_for(60s);
    ASSERT_TRUE(status && *status) << "the script still runs after the window closed";
    EXPECT_TRUE((*status)->success()) << (*status)->code.value_or(-1);
    EXPECT_TRUE(eventually([&] {
        for (pid_t p : descendants(getpid()))
            if (exe_name(p) == "qv-fake-cloud")
                return false;
        return true;
    }, 10s)) << "the fake cloud outlived the script";
}

} // namespace
} // namespace qv::desktop_e2e
