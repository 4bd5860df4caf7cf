// The settings page in the real window, with the main window's own start script, reached through
// the command palette: what it says about the account, the version and the modules folder comes
// from the real account call against the fake cloud and from the real shell.

#include <gtest/gtest.h>

#include "account/tier.h"
#include "cloud/client.h"
#include "core/env.h"
#include "core/paths.h"
#include "dispatch/command.h"
#include "shell/gtk/gtk_shell.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "support/cloud_client.h"
#include "support/deadline.h"
#include "support/fake_cloud.h"
#include "support/fake_cloud/account.h"
#include "support/temp_home.h"
#include "web_assets/assets.h"
#include "window_picture.h"

namespace qv::desktop_e2e {
namespace {

using namespace std::chrono_literals;

// Opens Settings through the palette once the dashboard is drawn, waits for its sections and
// reports what they say.
constexpr const char* DRIVER = R"JS(
  if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
    function until(test, then) { var t = setInterval(function () { if (test()) { clearInterval(t); then(); } }, 100); }
    function text(id) { var e = document.getElementById(id); return e ? e.innerText.replace(/\s+/g, ' ').trim() : ''; }
    until(function () { return document.querySelector('.qv-launch-tile'); }, function () {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
      var input = document.getElementById('cmd-k-input');
      input.value = 'Settings';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      until(function () { return /^Email/.test(text('account-slot')) && /^No modules/.test(text('modules-slot')); }, function () {
        var about = document.querySelectorAll('#about-slot .settings-grid code');
        window.__QV_BRIDGE__.invoke('qv_test_report', { account: text('account-slot'), modules: text('modules-slot'), version: about[0] ? about[0].textContent : '',
                                                        provider: about[1] ? about[1].textContent : '' });
      });
    });
  });
)JS";

Result<void> with_test_commands(std::string_view name, std::string_view label, std::string_view url)
{
    if (name == "qv_test_report" && shell_config::classify_page(url) == shell_config::PageKind::Own)
        return {};
    return shell_config::check_access(name, label, url);
}

TEST(SettingsTexts, EmailVersionAndModulesFolderAreTheProgramsOwn)
{
    if (!pictures_available())
        GTEST_SKIP() << "no X display";
    testing::TempHome home;
    testing::FakeCloud cloud;
    // The demo account has a name besides its address.
    testing::fake_cloud::demo_account_routes(cloud, "demo@example.com", "pw");
    account::invalidate_tier_cache();

    auto made = shell::gtk::GtkShell::create({ .access_check = with_test_commands });
    if (!made)
        GTEST_SKIP() << "no display: " << made.error().message;
    auto& app = **made;
    std::optional<Json> report;
    app.set_command_handler([&](const std::string& command, Json args, const shell::CommandCaller&, shell::CommandReply reply) {
        if (command == "first_run_report")
            return reply(OrderedJson { { "needs_vora_login", false }, { "gateway_ready", true } });
        if (command == "qv_get_user_info") {
            auto info = account::qv_get_user_info(qv::testing::fixed_client(cloud.base_url(), testing::FakeCloud::DEFAULT_TOKEN));
            if (!info)
                return reply(std::unexpected(OrderedJson(info.error().message)));
            return reply(dispatch::to_reply(*info));
        }
        if (command == "qv_module_list")
            return reply(OrderedJson::array());
        if (command == "qv_test_report") {
            report = args;
            reply(OrderedJson(nullptr));
            app.request_exit(0);
            return;
        }
        reply(OrderedJson(nullptr));
    });
    // The sign-in's server, as a trial or the environment sets it: the start script names it.
    env::set("VORA_API_URL", cloud.base_url());
    shell::WindowOptions options;
    options.label = "main";
    options.url = app.app_page_url() + "index.html";
    options.title = "settings texts test";
    options.init_script = web_assets::main_window_script() + DRIVER;
    options.width = 1100;
    options.height = 760;
    ASSERT_TRUE(app.create_window(options));
    testing::run_with_deadline(app, 90s, "the settings page never reported");
    env::unset("VORA_API_URL");

    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["version"], std::string(shell_config::VERSION));
    EXPECT_NE((*report)["version"], "dev");
    auto account = (*report)["account"].get<std::string>();
    EXPECT_TRUE(account.starts_with("Email demo@example.com Tier")) << account;
    EXPECT_EQ(account.find("Demo User"), std::string::npos) << account;
    // The account's calls and the sign-in go to the one server, and both lines say so.
    EXPECT_NE(account.find("Provider " + cloud.base_url() + " "), std::string::npos) << account;
    EXPECT_EQ((*report)["provider"], cloud.base_url());
    // The folder the modules commands install into, written with "~" for the home folder.
    auto folder = (*paths::data_dir_for(shell_config::IDENTIFIER) / "modules").string();
    auto home_text = home.path().string() + "/";
    if (folder.starts_with(home_text))
        folder = "~/" + folder.substr(home_text.size());
    EXPECT_EQ((*report)["modules"], "No modules registered yet. Modules live in " + folder + "/.");
}

} // namespace
} // namespace qv::desktop_e2e
