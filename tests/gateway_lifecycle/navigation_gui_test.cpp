// The navigation commands in the real GTK/WebKit window: dashboard, chat, overlays and back.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app_state/app_state.h"
#include "gateway_lifecycle/settings.h"
#include "gateway_lifecycle/navigation.h"
#include "shell/gtk/gtk_shell.h"
#include "support/temp_home.h"
#include "support/skip.h"

namespace qv::gateway_lifecycle {
namespace {

using namespace std::chrono_literals;

template<typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

TEST(NavigationWindow, ChatOverlaysAndBack)
{
    qv::testing::TempHome home;
    auto made = shell::gtk::GtkShell::create({ .web_data_dir = std::filesystem::path() });
    if (!made)
        QV_SKIP() << "no display: " << made.error().message;
    auto& app = **made;
    auto state = std::make_shared<AppState>();
    ChatWindow chat_window { system_clock() };

    httplib::Server gateway;
    gateway.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>chat</title><p>chat</p>", "text/html");
    });
    gateway.Get("/assets/", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    int port = gateway.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { gateway.listen_after_bind(); });
    Settings s;
    s.port = static_cast<uint16_t>(port);
    set_settings(s);

    auto window = app.create_window({ .label = "main", .url = app.app_page_url() + "index.html", .title = "Quorvane" });
    ASSERT_TRUE(window) << window.error().message;
    auto main = *window;
    auto url = [&] { return main->url().value_or(""); };
    state->dashboard_url.set(app.app_page_url() + "index.html");

    std::promise<void> done;
    std::thread steps([&] {
        auto chat_root = fmt::format("http://127.0.0.1:{}/?v=", port);
        EXPECT_TRUE(eventually([&] { return url().starts_with("qv://localhost/"); })) << url();

        auto opened = chat_window.open(app);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        EXPECT_TRUE(eventually([&] { return url().starts_with(chat_root); })) << url();
        auto chat = url();

        EXPECT_TRUE(qv_open_overlay(app, *state, "secrets"));
        EXPECT_TRUE(eventually([&] { return url() == "qv://localhost/index.html#qvAutoOpen=secrets"; })) << url();
        EXPECT_EQ(state->overlay_return_url.get(), chat);
        EXPECT_TRUE(qv_open_overlay(app, *state, "attach"));
        EXPECT_TRUE(eventually([&] { return url() == "qv://localhost/index.html#qvAutoOpen=attach"; })) << url();

        EXPECT_TRUE(qv_close_overlay(app, *state));
        EXPECT_TRUE(eventually([&] { return url() == chat; })) << url();

        auto unknown = qv_open_overlay(app, *state, "terminal");
        EXPECT_FALSE(unknown);
        EXPECT_EQ(url(), chat);

        EXPECT_TRUE(didideza_back_to_dashboard(app, *state));
        EXPECT_TRUE(eventually([&] { return url() == "qv://localhost/index.html"; })) << url();

        gateway.stop();
        auto down = chat_window.open(app);
        EXPECT_TRUE(!down && down.error().message.starts_with(fmt::format("DidiDeza gateway is not responding on port {}.", port)))
            << (down ? *down : down.error().message);
        EXPECT_EQ(url(), "qv://localhost/index.html");
        done.set_value();
    });
    std::thread watchdog([&] {
        if (done.get_future().wait_for(120s) == std::future_status::timeout)
            ADD_FAILURE() << "the steps did not finish in time";
        app.request_exit(0);
    });
    app.run();
    steps.join();
    watchdog.join();
    gateway.stop();
    serving.join();
    set_settings({});
}

} // namespace
} // namespace qv::gateway_lifecycle
