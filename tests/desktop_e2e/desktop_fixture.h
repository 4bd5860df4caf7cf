#pragma once
// What every test of the real program needs: a temporary HOME, a resources folder with the
// stand-in gateway, the fake cloud, the X display, and the program's main window once shown.

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "program_run.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "window_picture.h"
#include "x11_session.h"
#include "support/skip.h"

namespace qv::desktop_e2e {

using namespace std::chrono_literals;

inline const std::string EXIT_LINE = "[quorvane] exit — killing launcher child";

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GDK first: the session's error handler then stays the one that ignores vanished windows.
        if (!pictures_available())
            QV_SKIP() << "no X display";
        m_x.emplace();
        ASSERT_TRUE(m_x->ok());
        std::filesystem::create_directories(m_home);
        qv::testing::make_gateway_resources(m_res);
    }

    // Every program run of the test has ended by now; so must the gateway it started.
    void TearDown() override
    {
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed()) << "a gateway still answers on the gateway port";
    }

    RunOptions options() const { return { .home = m_home, .resources = m_res, .cloud_url = m_cloud.base_url(), .env = {} }; }

    // The program's viewable top-level window, once it has been shown.
    std::optional<WindowInfo> wait_for_window(ProgramRun& run, std::chrono::milliseconds limit = 90s)
    {
        std::optional<WindowInfo> found;
        eventually([&] {
            found = m_x->window_of(run.pid());
            return found.has_value() || !run.running();
        }, limit);
        return found;
    }

    // At most what a blinking text caret or terminal cursor changes of a picture.
    static constexpr int CARET_WIDTH = 24, CARET_HEIGHT = 48;

    // Waits, at most `limit`, until the window shows something other than `before` (more than
    // a caret's blink): a dialog opened, a page left.
    bool wait_for_change(const WindowInfo& window, const Picture& before, std::chrono::milliseconds limit = 5s)
    {
        return eventually([&] {
            Picture now = take_picture(window.id);
            return !now.empty() && !now.same_as(before) && !now.differs_only_in_spot(before, CARET_WIDTH, CARET_HEIGHT);
        }, limit);
    }

    // The window's picture once something is drawn and it has not changed for `quiet`. A caret
    // that blinks (a small spot that turns back and forth between two looks) counts as still,
    // so a page with a focused field or a terminal settles too.
    Picture wait_for_settled_picture(const WindowInfo& window, std::chrono::milliseconds limit = 60s,
                                     std::chrono::milliseconds quiet = 400ms)
    {
        Picture last, other_look, settled;
        auto still_since = std::chrono::steady_clock::now();
        eventually([&] {
            std::this_thread::sleep_for(50ms);
            Picture now = take_picture(window.id);
            auto at = std::chrono::steady_clock::now();
            if (now.empty() || now.uniform()) {
                last = other_look = Picture();
                still_since = at;
                return false;
            }
            if (!now.same_as(last)) {
                bool blink = now.same_as(other_look) && now.differs_only_in_spot(last, CARET_WIDTH, CARET_HEIGHT);
                other_look = last;
                if (!blink)
                    still_since = at;
            }
            last = now;
            if (at - still_since >= quiet)
                settled = now;
            return !settled.empty();
        }, limit);
        return settled;
    }

    std::filesystem::path chat_json() const { return m_home / ".quorvane" / "chat.json"; }

    // The cloud requests of the pages' own commands: the signed-in note sync polls by itself.
    size_t page_requests() const
    {
        auto all = m_cloud.requests();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const auto& r) { return r.path != "/v1/users/me/workspace/poll"; }));
    }

    static std::filesystem::path artifact(const std::string& name)
    {
        auto dir = qv::testing::binary_root() / "artifacts";
        std::filesystem::create_directories(dir);
        return dir / name;
    }

    qv::testing::TempDir m_tmp { "qv-desktop" };
    std::filesystem::path m_home = m_tmp / "home";
    std::filesystem::path m_res = m_tmp / "res";
    qv::testing::FakeCloud m_cloud;
    std::optional<X11Session> m_x;
};


// A program run signed in through its login page, as a user types it.
class SignedInDesktop : public DesktopProgram {
protected:
    // The program up, its login page taking keys, and the sign-in typed and sent.
    std::optional<WindowInfo> start_and_sign_in(ProgramRun& run, const std::string& email, const std::string& password)
    {
        if (!run.started()) {
            ADD_FAILURE() << run.start_error();
            return std::nullopt;
        }
        auto window = wait_for_window(run);
        if (!window) {
            ADD_FAILURE() << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
            return std::nullopt;
        }
        if (wait_for_settled_picture(*window).empty() || !wait_until_typing_reaches_a_field(*window)) {
            ADD_FAILURE() << "the login page never took typed keys";
            return std::nullopt;
        }
        m_x->press_chord("Control_L", "a");
        m_x->press_key("BackSpace");
        m_x->focus(window->id);
        m_x->type(email);
        m_x->press_key("Tab");
        m_x->type(password);
        m_x->press_key("Return");
        return window;
    }

    // The account the dashboard greets, for whoever shows a bearer token.
    void serve_the_account(const std::string& email)
    {
        m_cloud.on("GET", "/v1/auth/me", [email](const qv::testing::RecordedRequest& req) {
            if (!req.header("authorization").value_or("").starts_with("Bearer "))
                return qv::testing::Reply::json(401, { { "error", "missing bearer token" } });
            return qv::testing::Reply::json(200, { { "tier", "pro" }, { "plan_code", "pro_monthly" }, { "name", "Erin Example" },
                                                   { "email", email }, { "usage", { { "used", 150 }, { "limit", 1000 } } } });
        });
    }

    // Keys reach a text field once the login page has put the focus in its e-mail field;
    // before that (the loading splash) they change nothing on the screen.
    bool wait_until_typing_reaches_a_field(const WindowInfo& window)
    {
        return eventually([&] {
            Picture before = take_picture(window.id);
            m_x->focus(window.id);
            m_x->type("a");
            return eventually([&] {
                Picture now = take_picture(window.id);
                return !now.empty() && !before.empty() && !now.same_as(before);
            }, 3s);
        }, 90s);
    }

    // Picks `entry` in the command palette (Ctrl+K, the text, Return) until `reached` holds;
    // keys sent while the page still loads go nowhere, so it tries again. `sent`: when the
    // last Return went.
    bool open_with_palette(const WindowInfo& window, const std::string& entry, const std::function<bool()>& reached,
                           std::chrono::steady_clock::time_point* sent = nullptr, std::chrono::milliseconds limit = 60s)
    {
        bool first = true;
        return eventually([&] {
            // A retry first sees whether the last try's keys got there after all.
            if (!first && reached())
                return true;
            first = false;
            // The palette opens, takes the text and runs the entry in the order the keys come.
            m_x->focus(window.id);
            m_x->press_chord("Control_L", "k");
            m_x->type(entry);
            m_x->press_key("Return");
            if (sent)
                *sent = std::chrono::steady_clock::now();
            return eventually(reached, 5s);
        }, limit);
    }

    // Moves the focus `n` fields on.
    void tabs(int n)
    {
        for (int i = 0; i < n; ++i)
            m_x->press_key("Tab");
    }

    // The dashboard has asked for the account with the token the sign-in gave.
    bool wait_for_dashboard(const std::string& token)
    {
        auto bearer = fmt::format("Bearer {}", token);
        return eventually([&] {
            for (const auto& r : m_cloud.requests("GET", "/v1/auth/me"))
                if (r.header("authorization") == bearer)
                    return true;
            return false;
        }, 120s);
    }
};

} // namespace qv::desktop_e2e
