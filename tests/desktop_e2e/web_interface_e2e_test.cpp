// The web interface in the real program's window: the login page from the embedded assets,
// a sign-in typed into it as a user would, the command's answer carried back to the page,
// and the dashboard it then draws. Pictures of both pages are kept under <build>/artifacts.

#include <fstream>
#include <iostream>
#include <iterator>

#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::FakeCloud;

constexpr const char* EMAIL = "e2e.person@example.com";
constexpr const char* PASSWORD = "Pw-e2e-7f3k9q!";

std::string read_all(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

std::optional<std::string> line_with(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            return line;
    return std::nullopt;
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class WebInterface : public SignedInDesktop {
protected:
    std::optional<WindowInfo> start_and_sign_in(ProgramRun& run) { return SignedInDesktop::start_and_sign_in(run, EMAIL, PASSWORD); }
    void serve_the_account() { SignedInDesktop::serve_the_account(EMAIL); }
};

TEST_F(WebInterface, SignInThroughTheLoginPageShowsTheDashboard)
{
    // The account the dashboard greets, for whoever shows a bearer token.
    m_cloud.on("GET", "/v1/auth/me", [](const qv::testing::RecordedRequest& req) {
        if (!req.header("authorization").value_or("").starts_with("Bearer "))
            return qv::testing::Reply::json(401, { { "error", "missing bearer token" } });
        return qv::testing::Reply::json(200, { { "tier", "pro" }, { "plan_code", "pro_monthly" }, { "name", "Erin Example" },
                                               { "email", EMAIL }, { "usage", { { "used", 150 }, { "limit", 1000 } } } });
    });
    ProgramRun run(options());
    ASSERT_TRUE(run.started()) << run.start_error();
    auto window = wait_for_window(run);
    ASSERT_TRUE(window) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));

    // The first page is the application's own, served from the embedded assets.
    EXPECT_TRUE(eventually([&] { return contains(run.log_lines(), "dashboard URL"); }, 60s));
    EXPECT_TRUE(contains(run.log_lines(), "qv://localhost/"));

    ASSERT_FALSE(wait_for_settled_picture(*window).empty()) << "nothing was drawn in the window";
    ASSERT_TRUE(wait_until_typing_reaches_a_field(*window)) << "the login page never took typed keys";
    // Whatever the probe left in the field goes; the e-mail field keeps the focus.
    m_x->press_chord("Control_L", "a");
    m_x->press_key("BackSpace");
    Picture login = wait_for_settled_picture(*window);
    ASSERT_FALSE(login.empty());
    auto login_png = artifact("desktop-login-page.png");
    EXPECT_EQ(login.save_png(login_png), "");

    m_x->focus(window->id);
    m_x->type(EMAIL);
    m_x->press_key("Tab");
    m_x->type(PASSWORD);
    m_x->press_key("Return");

    // The page's command reached the native side, which signed in at the cloud with what was typed.
    auto posted = m_cloud.wait_for("POST", "/v1/users/login", 90s);
    ASSERT_TRUE(posted) << "no sign-in reached the cloud";
    EXPECT_EQ(posted->json().value("email", ""), EMAIL);
    EXPECT_EQ(posted->json().value("password", ""), PASSWORD);

    // The answer came back to the page: only then does it draw the dashboard, which asks for
    // the account with the new token.
    auto bearer = fmt::format("Bearer {}", FakeCloud::DEFAULT_TOKEN);
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : m_cloud.requests("GET", "/v1/auth/me"))
            if (r.header("authorization") == bearer)
                return true;
        return false;
    }, 120s)) << "the dashboard never asked for the account";
    EXPECT_TRUE(contains(run.stderr_lines(), fmt::format("[quorvane] vora_login: success — user={}, tier=pro", EMAIL)));

    // The dashboard: drawn once its own commands have answered, then still.
    Picture dashboard;
    ASSERT_TRUE(eventually([&] {
        size_t asked = page_requests();
        Picture settled = wait_for_settled_picture(*window, 20s, 2s);
        if (settled.empty() || settled.same_as(login) || page_requests() != asked)
            return false;
        dashboard = settled;
        return true;
    }, 120s)) << "the window never settled on a new page after the sign-in";
    auto dashboard_png = artifact("desktop-dashboard.png");
    EXPECT_EQ(dashboard.save_png(dashboard_png), "");

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success()) << status->code.value_or(-1) << " signal " << status->signal.value_or(0);
    EXPECT_EQ(count_lines(run.stderr_lines(), EXIT_LINE), 2u);

    // The password is nowhere the program writes: not on its console, in its log or in any file.
    EXPECT_FALSE(contains(run.stderr_lines(), PASSWORD));
    EXPECT_FALSE(contains(run.stdout_lines(), PASSWORD));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home))
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_all(entry.path()).find(PASSWORD), std::string::npos) << entry.path();
        }
    EXPECT_FALSE(contains(run.stderr_lines(), FakeCloud::DEFAULT_TOKEN));
    EXPECT_FALSE(contains(run.log_lines(), FakeCloud::DEFAULT_TOKEN));
}

// The first sign-in on a machine, with no gateway running, answers without waiting for one;
// then the chat start with a gateway bundle the launcher refuses answers as soon as the
// launcher has exited, with the launcher's own words. Times are printed, not asserted.
TEST_F(WebInterface, FirstSignInSkipsTheSettleAndABrokenLauncherNamesItsCause)
{
    std::filesystem::remove(m_res / "package.json");
    serve_the_account();
    ProgramRun run(options());
    auto window = start_and_sign_in(run);
    ASSERT_TRUE(window);
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.wait_for_stderr([](const std::string& l) { return l.starts_with("[quorvane] vora_login: success"); }, 90s))
        << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    std::cout << fmt::format("[ fact ] sign-in answered {:.2f} s after Return\n", seconds_since(sent));
    ASSERT_TRUE(eventually([&] { return contains(run.log_lines(), "vora_login: cleared vora_key_invalid flag"); }, 30s));
    auto log = run.log_lines();
    EXPECT_TRUE(contains(log, "vora_login: no launcher running; skipping the post-write gateway settle"));
    EXPECT_FALSE(contains(log, "wait_for_gateway_ready: start"));
    EXPECT_FALSE(contains(run.stderr_lines(), "post-write gateway settle"));

    // The dashboard, then the chat through the command palette as a user would.
    auto bearer = fmt::format("Bearer {}", FakeCloud::DEFAULT_TOKEN);
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : m_cloud.requests("GET", "/v1/auth/me"))
            if (r.header("authorization") == bearer)
                return true;
        return false;
    }, 120s)) << "the dashboard never asked for the account";
    ASSERT_FALSE(wait_for_settled_picture(*window, 60s, 1s).empty());
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(open_with_palette(
        *window, "chat", [&] { return contains(run.log_lines(), "start_gateway_after_login: spawn_launcher_and_wait start"); }, &asked))
        << "the chat start never reached the program";
    ASSERT_TRUE(eventually([&] { return contains(run.log_lines(), "start_gateway_after_login: spawn_launcher_and_wait returned"); }, 60s));
    std::cout << fmt::format("[ fact ] chat start answered {:.2f} s after the palette's Return (readiness budget 30 s)\n",
                             seconds_since(asked));
    auto answer = line_with(run.log_lines(), "start_gateway_after_login: spawn_launcher_and_wait returned");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("Err(\"gateway launcher exited before the gateway was ready (code=Some(1) signal=None): "
                           "[quorvane-launcher] bundle is missing required resource: package.json"),
              std::string::npos)
        << *answer;
    EXPECT_FALSE(contains(run.log_lines(), "wait_for_gateway_ready: TIMEOUT"));
    EXPECT_TRUE(contains(run.log_lines(), "wait_for_gateway_ready: launcher ended after "));
    Picture shown = wait_for_settled_picture(*window, 20s, 1s);
    if (!shown.empty()) {
        EXPECT_EQ(shown.save_png(artifact("desktop-chat-start-broken-launcher.png")), "");
    }

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success());
}

// Closing the window while a sign-in still waits on the cloud ends the program at once: the
// exit does not wait for the command, whose late answer goes nowhere.
TEST_F(WebInterface, ClosingTheWindowDuringASignInEndsTheProgram)
{
    m_cloud.on("POST", "/v1/users/login", qv::testing::Reply::hang());
    ProgramRun run(options());
    auto window = start_and_sign_in(run);
    ASSERT_TRUE(window);
    ASSERT_TRUE(m_cloud.wait_for("POST", "/v1/users/login", 90s)) << "no sign-in reached the cloud";

    auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running 60 s after the close request";
    std::cout << fmt::format("[ fact ] program ended {:.2f} s after the close request (sign-in still waiting on the cloud)\n",
                             seconds_since(closed));
    EXPECT_TRUE(status->success()) << status->code.value_or(-1) << " signal " << status->signal.value_or(0);
    EXPECT_EQ(count_lines(run.stderr_lines(), EXIT_LINE), 2u);
    EXPECT_TRUE(contains(run.stderr_lines(), "[quorvane] exit — not waiting for the command in flight"));
    EXPECT_FALSE(contains(run.stderr_lines(), "vora_login: success"));
}

} // namespace
} // namespace qv::desktop_e2e
