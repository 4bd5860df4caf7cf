// Window navigation between the dashboard, the chat and the overlays, on the headless shell
// with a loopback stand-in for the gateway's HTTP root.

#include <gtest/gtest.h>

#include "app_state/app_state.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/navigation.h"
#include "shell/headless_shell.h"
#include "support/temp_home.h"
#include "test_support.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;
using qv::testing::FakeClock;
using qv::testing::RawServer;

std::string http(int status) { return fmt::format("HTTP/1.1 {} X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status); }

class Navigation : public ::testing::Test {
protected:
    Navigation()
    {
        auto w = m_shell.create_window({ .label = "main", .url = "qv://localhost/index.html" });
        EXPECT_TRUE(w);
        m_window = std::static_pointer_cast<shell::HeadlessWindow>(*w);
    }
    ~Navigation() override { set_settings({}); }

    void use_gateway(uint16_t port)
    {
        Settings s;
        s.port = port;
        set_settings(s);
    }
    std::string url() { return m_window->url().value_or("<none>"); }

    qv::testing::TempHome m_home;
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
    shell::HeadlessShell m_shell;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>();
    std::shared_ptr<shell::HeadlessWindow> m_window;
    ChatWindow m_chat { *m_clock };
};

TEST_F(Navigation, OpensTheChatInTheMainWindow)
{
    RawServer gateway([](const std::string&) -> std::optional<std::string> { return http(200); });
    use_gateway(gateway.port());
    m_clock->set_epoch_ms(1'767'000'000'123);
    auto focus_before = m_window->focus_count();

    auto opened = m_chat.open(m_shell);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, "navigated");
    auto first = fmt::format("http://127.0.0.1:{}/?v=1767000000123", gateway.port());
    EXPECT_EQ(url(), first);
    EXPECT_EQ(m_window->focus_count(), focus_before + 1);
    auto reqs = gateway.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_TRUE(reqs[0].starts_with("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(reqs[1].starts_with("GET /assets/ HTTP/1.1\r\n"));

    // The same millisecond gives the same address; the next one differs only in the number.
    ASSERT_TRUE(m_chat.open(m_shell));
    EXPECT_EQ(url(), first);
    m_clock->set_epoch_ms(1'767'000'000'124);
    ASSERT_TRUE(m_chat.open(m_shell));
    EXPECT_EQ(url(), fmt::format("http://127.0.0.1:{}/?v=1767000000124", gateway.port()));
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "didideza-chat: /assets/ probe HTTP 200 (Lesson 479 — static root wired up)"));
}

TEST_F(Navigation, GatewayDownAndStillStarting)
{
    uint16_t dead;
    {
        auto gone = RawServer::status(200);
        dead = gone.port();
    }
    use_gateway(dead);
    auto down = m_chat.open(m_shell);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().message, fmt::format("DidiDeza gateway is not responding on port {}.                  Try logging out and back "
                                                "in. (Connection refused)",
                                                dead));
    EXPECT_TRUE(m_clock->slept().empty());

    // Five failed root probes, then a good one: five pauses of 500 ms, then the chat.
    std::atomic<int> roots { 0 };
    RawServer warming([&](const std::string& req) -> std::optional<std::string> {
        if (req.starts_with("GET / "))
            return http(++roots <= 5 ? 503 : 200);
        return http(404);
    });
    use_gateway(warming.port());
    auto opened = m_chat.open(m_shell);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(m_clock->slept(), std::vector<std::chrono::milliseconds>(5, 500ms));
    // A broken asset root is reported but does not stop the opening.
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "didideza-chat: /assets/ probe FAILED (HTTP 404 from gateway); the didideza dist/"));

    auto never = RawServer::status(500);
    use_gateway(never.port());
    auto before = m_window->history().size();
    auto failed = m_chat.open(m_shell);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message,
              "DidiDeza gateway is still initializing (this can happen when              your VORA login updates settings right at "
              "startup). Please              wait 2 seconds and click DidiDeza again. (attempt 6: HTTP 500 from gateway)");
    EXPECT_EQ(m_window->history().size(), before);
}

TEST_F(Navigation, SlowOpeningIsReportedWhileTheWorkerGoesOn)
{
    // The worker outlives the command; it needs a shell (and workers) that stay alive.
    static auto* shell = new shell::HeadlessShell();
    static auto* clock = new FakeClock();
    static auto* chat = new ChatWindow(*clock);
    RawServer silent([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    use_gateway(silent.port());
    auto r = chat->open(*shell, 200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The chat window took too long to open (> 0 seconds).                The gateway is running, so please "
                                 "wait a moment and click                DidiDeza again.");
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(), "didideza_open_window: navigation exceeded 200ms — reporting timeout"));
    silent.stop();
}

TEST_F(Navigation, OverlaysReturnWhereTheUserWas)
{
    m_state->dashboard_url.set("qv://localhost/index.html#login");
    ASSERT_TRUE(m_window->navigate("http://127.0.0.1:28789/?v=5#top"));

    ASSERT_TRUE(qv_open_overlay(m_shell, *m_state, "secrets"));
    EXPECT_EQ(url(), "qv://localhost/index.html#qvAutoOpen=secrets");
    EXPECT_EQ(m_state->overlay_return_url.get(), "http://127.0.0.1:28789/?v=5#top");

    // From the dashboard (showing the first overlay) the earlier return point stays.
    ASSERT_TRUE(qv_open_overlay(m_shell, *m_state, "attach"));
    EXPECT_EQ(url(), "qv://localhost/index.html#qvAutoOpen=attach");
    EXPECT_EQ(m_state->overlay_return_url.get(), "http://127.0.0.1:28789/?v=5#top");

    ASSERT_TRUE(qv_close_overlay(m_shell, *m_state));
    EXPECT_EQ(url(), "http://127.0.0.1:28789/?v=5");
    EXPECT_EQ(m_state->overlay_return_url.get(), std::nullopt);

    ASSERT_TRUE(qv_close_overlay(m_shell, *m_state));
    EXPECT_EQ(url(), "qv://localhost/index.html");
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(),
                                      "qv_close_overlay: no return URL stashed; falling back to dashboard \"qv://localhost/index.html#login\""));

    auto before = m_window->history();
    auto unknown = qv_open_overlay(m_shell, *m_state, "terminal");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "qv_open_overlay: unknown overlay_key \"terminal\"; allowed: [\"secrets\", \"attach\"]");
    EXPECT_EQ(m_window->history(), before);
}

TEST_F(Navigation, BackToDashboardAndFallbacks)
{
    ASSERT_TRUE(m_window->navigate("http://127.0.0.1:28789/?v=9"));
    ASSERT_TRUE(didideza_back_to_dashboard(m_shell, *m_state));
    EXPECT_EQ(url(), "qv://localhost/");
    EXPECT_TRUE(qv::testing::has_line(qv::testing::log_lines(),
                                      "didideza_back_to_dashboard: AppState URL was None, using fallback \"qv://localhost/\""));

    m_state->dashboard_url.set("qv://localhost/index.html#login");
    ASSERT_TRUE(didideza_back_to_dashboard(m_shell, *m_state));
    EXPECT_EQ(url(), "qv://localhost/index.html#login");

    // Overlay from the fallback dashboard: no fragment to cut.
    m_state->dashboard_url.set(std::nullopt);
    ASSERT_TRUE(qv_open_overlay(m_shell, *m_state, "attach"));
    EXPECT_EQ(url(), "qv://localhost/#qvAutoOpen=attach");

    m_state->dashboard_url.set("not a url");
    auto bad = didideza_back_to_dashboard(m_shell, *m_state);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("invalid dashboard URL \"not a url\": ")) << bad.error().message;
}

TEST_F(Navigation, NoMainWindow)
{
    ASSERT_TRUE(m_window->close());
    auto gateway = RawServer::status(200);
    use_gateway(gateway.port());
    struct Case {
        Result<void> r;
        const char* text;
    } cases[] = {
        { didideza_back_to_dashboard(m_shell, *m_state), "Quorvane main window not found; cannot return to dashboard." },
        { qv_open_overlay(m_shell, *m_state, "secrets"), "Quorvane main window not found; cannot open overlay." },
        { qv_close_overlay(m_shell, *m_state), "Quorvane main window not found; cannot close overlay." },
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.r) << c.text;
        EXPECT_EQ(c.r.error().message, c.text);
    }
    auto chat = m_chat.open(m_shell);
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error().message, "Quorvane main window not found; cannot navigate to chat.                  Please restart Quorvane.");
}

} // namespace
} // namespace qv::gateway_lifecycle
