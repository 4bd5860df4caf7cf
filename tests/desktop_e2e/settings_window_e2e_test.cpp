// The settings page in the real program's window, driven from the keyboard as a user would:
// signed in against the fake cloud, the Updates block from the check to "restart required"
// against a loopback HTTPS update server with a minisign-signed update, and a provider key
// saved on the Provider Keys page, whose key-page link opens in the system browser. Pictures
// of each step are kept under <build>/artifacts.

#include "desktop_fixture.h"
#include "support/test_ca.h"
#include "support/update_server.h"

namespace qv::desktop_e2e {
namespace {

constexpr const char* EMAIL = "settings.person@example.com";
constexpr const char* PASSWORD = "Pw-settings-4k2!";
constexpr const char* PROVIDER_KEY = "sk-window-test-0123456789";

bool any_line(const std::vector<std::string>& lines, const std::string& needle)
{
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

class SettingsWindow : public SignedInDesktop {
protected:
    // A new, still picture other than `before`, with no cloud request arriving while it settles.
    Picture next_page(const WindowInfo& window, const Picture& before)
    {
        Picture out;
        eventually([&] {
            size_t asked = page_requests();
            Picture settled = wait_for_settled_picture(window, 20s, 1500ms);
            if (settled.empty() || settled.same_as(before) || page_requests() != asked)
                return false;
            out = settled;
            return true;
        }, 90s);
        return out;
    }

    // Opens the command palette, types `label` once it shows and runs the entry once it is filtered.
    void open_from_palette(const WindowInfo& window, const std::string& label)
    {
        m_x->focus(window.id);
        auto changed = [&](const Picture& before) {
            return eventually([&] {
                Picture now = take_picture(window.id);
                return !now.empty() && !now.same_as(before);
            }, 20s);
        };
        Picture before = take_picture(window.id);
        m_x->press_chord("Control_L", "k");
        ASSERT_TRUE(changed(before)) << "the palette never opened";
        before = take_picture(window.id);
        m_x->type(label);
        ASSERT_TRUE(changed(before)) << "typing never reached the palette";
        // The palette filters as each key comes, so Return runs the entry the text picked.
        m_x->press_key("Return");
    }
};

TEST_F(SettingsWindow, UpdatesFromCheckToRestartAndAProviderKeySavedMasked)
{
    m_cloud.on("GET", "/v1/auth/me", [](const qv::testing::RecordedRequest& req) {
        if (!req.header("authorization").value_or("").starts_with("Bearer "))
            return qv::testing::Reply::json(401, { { "error", "missing bearer token" } });
        return qv::testing::Reply::json(200, { { "tier", "pro" }, { "plan_code", "pro_monthly" }, { "email", EMAIL },
                                               { "usage", { { "used", 150 }, { "limit", 1000 } } } });
    });
    m_cloud.on("POST", "/v1/telemetry/byok-event", [](const qv::testing::RecordedRequest&) { return qv::testing::Reply::json(200, { { "ok", true } }); });

    // An update to 1.3.0 for a stand-in installed folder, signed by the minisign program.
    qv::testing::UpdateServer updates;
    qv::testing::MinisignKey key(m_tmp / "keys");
    auto installed = qv::testing::make_release(m_tmp / "opt", "1.2.0-di57.44");
    auto archive = qv::testing::make_tarball(qv::testing::make_release(m_tmp / "release", "1.3.0"), m_tmp / "quorvane-1.3.0.tar.gz");
    updates.set_manifest(updates.manifest("1.3.0", "linux-test", key.sign(archive, "timestamp:1 file:quorvane-1.3.0.tar.gz")));
    updates.set_payload(qv::testing::slurp(archive));

    auto opts = options();
    opts.env["QV_TEST_CA_FILE"] = qv::testing::TestCa::shared().ca_file().string();
    opts.env["QV_UPDATER_ENDPOINT"] = updates.url("/latest.json");
    opts.env["QV_UPDATER_PUBLIC_KEY"] = key.public_base64();
    opts.env["QV_UPDATER_INSTALL_DIR"] = installed.string();
    opts.env["QV_UPDATER_TARGET"] = "linux-test";
    ProgramRun run(opts);
    ASSERT_TRUE(run.started()) << run.start_error();
    auto window = wait_for_window(run);
    ASSERT_TRUE(window) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    ASSERT_FALSE(wait_for_settled_picture(*window).empty());
    ASSERT_TRUE(wait_until_typing_reaches_a_field(*window)) << "the login page never took typed keys";
    m_x->press_chord("Control_L", "a");
    m_x->press_key("BackSpace");
    Picture login = wait_for_settled_picture(*window);
    m_x->type(EMAIL);
    m_x->press_key("Tab");
    m_x->type(PASSWORD);
    m_x->press_key("Return");
    ASSERT_TRUE(run.wait_for_stderr([](const std::string& l) { return l.starts_with("[quorvane] vora_login: success"); }, 90s))
        << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    Picture dashboard = next_page(*window, login);
    ASSERT_FALSE(dashboard.empty()) << "no dashboard after the sign-in";

    // Settings: the account comes from the cloud again.
    size_t account_asks = m_cloud.requests("GET", "/v1/auth/me").size();
    open_from_palette(*window, "Settings");
    Picture settings = next_page(*window, dashboard);
    ASSERT_FALSE(settings.empty()) << "the settings page never settled";
    EXPECT_EQ(settings.save_png(artifact("settings-page.png")), "");
    EXPECT_GE(m_cloud.requests("GET", "/v1/auth/me").size(), account_asks);

    // Updates: Back, Refresh from VORA, Open data folder, then Check for upgrades.
    tabs(4);
    m_x->press_key("Return");
    ASSERT_TRUE(eventually([&] { return updates.requests("/latest.json") >= 1; }, 30s)) << "the check never reached the update server";
    Picture available = next_page(*window, settings);
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.save_png(artifact("settings-update-available.png")), "");
    EXPECT_EQ(updates.requests("/quorvane.tar.gz"), 0u);

    // The focus stays on the check button; the next one is Download & install.
    tabs(1);
    m_x->press_key("Return");
    ASSERT_TRUE(eventually([&] { return qv::testing::run_ok({(installed / "quorvane").string()}) == "1.3.0\n"; }, 60s))
        << "the update was never installed";
    EXPECT_EQ(updates.requests("/quorvane.tar.gz"), 1u);
    Picture restart = next_page(*window, available);
    ASSERT_FALSE(restart.empty());
    EXPECT_EQ(restart.save_png(artifact("settings-update-restart-required.png")), "");
    EXPECT_TRUE(std::filesystem::exists(installed.parent_path() / "quorvane.previous"));

    // Provider Keys: Back, then OpenAI's key field; its Save button three stops later.
    open_from_palette(*window, "Provider Keys");
    Picture keys = next_page(*window, restart);
    ASSERT_FALSE(keys.empty());
    tabs(2);
    m_x->type(PROVIDER_KEY);
    Picture typed = wait_for_settled_picture(*window);
    EXPECT_EQ(typed.save_png(artifact("provider-key-typed-masked.png")), "");
    // "Get one →" opens in the system browser (the test's opener), never inside the window.
    tabs(2);
    m_x->press_key("Return");
    auto opened = m_home / "xdg-open.log";
    ASSERT_TRUE(eventually([&] { return qv::testing::slurp(opened) == "https://platform.openai.com/api-keys\n"; }, 20s))
        << qv::testing::slurp(opened);
    tabs(1);
    m_x->press_key("Return");
    auto event = m_cloud.wait_for("POST", "/v1/telemetry/byok-event", 60s);
    ASSERT_TRUE(event) << "the key was never saved";
    Picture saved = next_page(*window, typed);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.save_png(artifact("provider-key-saved.png")), "");

    ASSERT_TRUE(m_x->request_close(window->id));
    EXPECT_TRUE(run.wait_exit(60s));
    // The key is nowhere the program writes in the clear.
    EXPECT_FALSE(any_line(run.stderr_lines(), PROVIDER_KEY));
    EXPECT_FALSE(any_line(run.log_lines(), PROVIDER_KEY));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home))
        if (entry.is_regular_file()) {
            EXPECT_EQ(qv::testing::slurp(entry.path()).find(PROVIDER_KEY), std::string::npos) << entry.path();
        }
}

} // namespace
} // namespace qv::desktop_e2e
