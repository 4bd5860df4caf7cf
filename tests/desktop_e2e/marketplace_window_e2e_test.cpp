// The Marketplace page in the real program's window against the fake cloud over HTTPS on
// loopback: a catalogue of one module installed with a click, one of its tools run from the
// dashboard's run dialog with a typed input, and the module removed again. Pictures of each
// step under <build>/artifacts.

#include <atomic>
#include <memory>

#include <nlohmann/json.hpp>

#include "desktop_fixture.h"
#include "support/test_ca.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::FakeCloud;
using qv::testing::RecordedRequest;
using qv::testing::Reply;

constexpr const char* MODULE_ID = "word-counter";
constexpr const char* TOOL = "count_words";
constexpr const char* TYPED = "three little words";

nlohmann::json catalogue_entry(bool installed)
{
    nlohmann::json schema = { { "type", "object" },
                              { "properties", { { "text", { { "type", "string" }, { "title", "Text" }, { "description", "What to count" } } } } },
                              { "required", { "text" } } };
    return { { "module_id", MODULE_ID },
             { "name", "Word Counter" },
             { "description", "Counts the words of a text." },
             { "publisher", "Example Tools" },
             { "version", "1.2.0" },
             { "category", "Writing" },
             { "icon", "🔢" },
             { "installed", installed },
             { "client_manifest",
               { { "name", "Word Counter" },
                 { "version", "1.2.0" },
                 { "tools", { { { "name", TOOL }, { "description", "Counts the words you give it" }, { "form_schema", schema } } } } } } };
}

class MarketplaceWindow : public DesktopProgram {
protected:
    // The account's modules as the cloud keeps them: installs and removals change what it lists.
    void serve_the_catalogue()
    {
        auto installed = m_installed;
        m_tls.on("GET", "/v1/categories", Reply::json(200, { { "categories", { { { "id", "Writing" }, { "name", "Writing" }, { "count", 1 } } } } }));
        m_tls.on("GET", "/v1/marketplace/modules", [installed](const RecordedRequest&) {
            return Reply::json(200, { { "modules", { catalogue_entry(installed->load()) } } });
        });
        m_tls.on("GET", "/v1/modules/installed", [installed](const RecordedRequest&) {
            auto list = installed->load() ? nlohmann::json::array({ catalogue_entry(true) }) : nlohmann::json::array();
            return Reply::json(200, { { "modules", list } });
        });
        m_tls.on("POST", "/v1/modules/install", [installed](const RecordedRequest& req) {
            installed->store(req.json().value("module_id", "") == MODULE_ID);
            return Reply::json(200, { { "ok", true }, { "module_id", MODULE_ID } });
        });
        m_tls.on("POST", "/v1/modules/uninstall", [installed](const RecordedRequest&) {
            installed->store(false);
            return Reply::json(200, { { "ok", true } });
        });
    }

    RunOptions tls_options() const
    {
        auto opts = options();
        opts.cloud_url = m_tls.base_url();
        opts.env["VORA_API_KEY"] = FakeCloud::DEFAULT_TOKEN;
        opts.env["QV_TEST_CA_FILE"] = qv::testing::TestCa::shared().ca_file().string();
        return opts;
    }

    // The settled picture saved under `name`; the path, for a failure's message.
    std::string keep(const WindowInfo& window, const std::string& name, std::chrono::milliseconds quiet = 1s)
    {
        auto path = artifact(name);
        Picture p = wait_for_settled_picture(window, 20s, quiet);
        if (p.empty())
            p = take_picture(window.id);
        EXPECT_EQ(p.save_png(path), "") << path;
        return " (picture: " + path.string() + ")";
    }

    // Clicks at (x, y) until `reached` holds: a click that lands while the page still draws is lost.
    bool click_until(const WindowInfo& window, int x, int y, const std::function<bool()>& reached, std::chrono::milliseconds limit = 45s)
    {
        return eventually([&] {
            if (reached())
                return true;
            m_x->click(window, x, y);
            return eventually(reached, 4s);
        }, limit);
    }

    size_t count(std::string_view method, std::string_view path) const { return m_tls.count(method, path); }

    FakeCloud m_tls { FakeCloud::Options { .tls = true } };
    std::shared_ptr<std::atomic<bool>> m_installed = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(MarketplaceWindow, InstallRunAndRemoveAModule)
{
    serve_the_catalogue();
    ProgramRun run(tls_options());
    ASSERT_TRUE(run.started()) << run.start_error();
    auto window = wait_for_window(run);
    ASSERT_TRUE(window) << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    // The dashboard asks the cloud over HTTPS for the account and the catalogue's starter picks.
    ASSERT_TRUE(eventually([&] { return count("GET", "/v1/modules/installed") > 0 && count("GET", "/v1/auth/me") > 0; }, 120s))
        << "the dashboard never asked the cloud" << fmt::format("{}", fmt::join(run.stderr_lines(), "\n"));
    auto dashboard_shown = keep(*window, "desktop-marketplace-0-dashboard.png");

    // "+ Browse the marketplace" beside the dashboard's starter picks opens the Marketplace page.
    size_t lists = count("GET", "/v1/marketplace/modules");
    ASSERT_TRUE(click_until(*window, 413, 392, [&] { return count("GET", "/v1/categories") > 0 && count("GET", "/v1/marketplace/modules") > lists; }))
        << "the Marketplace page never opened" << dashboard_shown;
    auto market = keep(*window, "desktop-marketplace-1-page.png");

    // The card opens on its head; its body below holds "Install". The page stays at the top of
    // the window, so the card's head stays where it was when the body opens.
    const auto install_sent = [&] { return count("POST", "/v1/modules/install") > 0; };
    ASSERT_TRUE(eventually([&] {
        if (install_sent())
            return true;
        Picture page = take_picture(window->id);
        m_x->click(*window, 420, 188);
        wait_for_change(*window, page);
        keep(*window, "desktop-marketplace-2-card-open.png", 400ms);
        m_x->click(*window, 323, 333);
        return eventually(install_sent, 4s);
    }, 60s)) << "Install never reached the cloud" << market;
    auto install = m_tls.requests("POST", "/v1/modules/install").at(0);
    EXPECT_EQ(install.json(), nlohmann::json({ { "module_id", MODULE_ID } }));
    EXPECT_EQ(install.header("authorization"), fmt::format("Bearer {}", FakeCloud::DEFAULT_TOKEN));
    auto installed_shown = keep(*window, "desktop-marketplace-3-installed.png");

    // Back on the dashboard the module is among "Your Tools", its one tool offered with "Use".
    size_t installed_lists = count("GET", "/v1/modules/installed");
    ASSERT_TRUE(click_until(*window, 71, 70, [&] { return count("GET", "/v1/modules/installed") > installed_lists; }))
        << "Back never reached the dashboard" << installed_shown;
    auto tools_shown = keep(*window, "desktop-marketplace-4-your-tools.png");

    // "Use" opens the run dialog; the text typed into its field is sent with Return.
    const std::string run_path = fmt::format("/v1/modules/{}/run", MODULE_ID);
    const auto run_sent = [&] { return count("POST", run_path) > 0; };
    ASSERT_TRUE(eventually([&] {
        if (run_sent())
            return true;
        Picture tools = take_picture(window->id);
        m_x->click(*window, 193, 557);
        wait_for_change(*window, tools);
        keep(*window, "desktop-marketplace-5-run-dialog.png", 400ms);
        m_x->click(*window, 600, 434);
        m_x->press_chord("Control_L", "a");
        m_x->type(TYPED);
        m_x->press_key("Return");
        return eventually(run_sent, 4s);
    }, 60s)) << "the run dialog never ran the tool" << tools_shown;
    auto ran = m_tls.requests("POST", run_path).at(0).json();
    EXPECT_EQ(ran.value("tool", ""), TOOL);
    EXPECT_EQ(ran["inputs"], nlohmann::json({ { "text", TYPED } }));
    EXPECT_EQ(ran.value("surface", ""), "desktop");
    auto result_shown = keep(*window, "desktop-marketplace-6-run-result.png");

    // A click on the shade beside the dialog closes it; "Remove from your tools" uninstalls the module.
    size_t before_removal = count("GET", "/v1/modules/installed");
    const auto uninstall_sent = [&] { return count("POST", "/v1/modules/uninstall") > 0; };
    ASSERT_TRUE(eventually([&] {
        if (uninstall_sent())
            return true;
        Picture dialog = take_picture(window->id);
        m_x->click(*window, 1100, 150);
        wait_for_change(*window, dialog);
        m_x->click(*window, 141, 618);
        return eventually(uninstall_sent, 4s);
    }, 60s)) << "the module was never removed" << result_shown;
    EXPECT_EQ(m_tls.requests("POST", "/v1/modules/uninstall").at(0).json(), nlohmann::json({ { "module_id", MODULE_ID } }));
    // The dashboard draws itself again from the cloud's list, now without the module.
    EXPECT_FALSE(m_installed->load());
    EXPECT_TRUE(eventually([&] { return count("GET", "/v1/modules/installed") > before_removal; }, 20s)) << "the dashboard never listed the modules again";
    keep(*window, "desktop-marketplace-7-removed.png");

    // Nothing went to the plain-http cloud: every call took the HTTPS one.
    EXPECT_TRUE(m_cloud.requests().empty());

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success());
}

} // namespace
} // namespace qv::desktop_e2e
