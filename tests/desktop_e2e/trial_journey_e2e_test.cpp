// A newcomer's first session in the local trial, in the real window: the trial's fake cloud
// account and resources, the sign-in typed into the login page, every page opened from the
// command palette, a marketplace module installed and its tool run, a task added and
// completed, a command run in the terminal and interrupted with Ctrl+C, and a built-in
// workflow started. Pictures of each step under <build>/artifacts. The pages and the steps
// are two sessions of their own, so that they run side by side.

#include <fstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/process.h"
#include "desktop_fixture.h"
#include "support/children.h"
#include "support/fake_cloud/account.h"
#include "support/fake_cloud/trial.h"

namespace qv::desktop_e2e {
namespace {

    using qv::testing::FakeCloud;

    constexpr const char* DEMO_EMAIL = "demo@quorvane.local";
    constexpr const char* DEMO_PASSWORD = "demo-password";

    // The command lines of the processes below `root`.
    std::vector<std::string> descendant_commands(pid_t root)
    {
        std::vector<std::string> out;
        for (pid_t p : descendants(root)) {
            std::string args = qv::testing::proc_text(fmt::format("/proc/{}/cmdline", p)).value_or("");
            std::replace(args.begin(), args.end(), '\0', ' ');
            out.push_back(std::move(args));
        }
        return out;
    }

    class TrialJourney : public SignedInDesktop {
    protected:
        bool runs(pid_t program, const std::string& needle)
        {
            for (const auto& c : descendant_commands(program))
                if (c.find(needle) != std::string::npos)
                    return true;
            return false;
        }

        nlohmann::json stored_tasks() const
        {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home))
                if (entry.path().filename() == "tasks.json")
                    if (auto text = qv::fs::read_file(entry.path()))
                        return nlohmann::json::parse(*text, nullptr, false);
            return nlohmann::json::array();
        }

        void keep(const WindowInfo& window, const std::string& name)
        {
            Picture p = wait_for_settled_picture(window, 20s, 800ms);
            if (p.empty())
                p = take_picture(window.id);
            EXPECT_EQ(p.save_png(artifact("trial-journey-" + name + ".png")), "");
        }

        // The trial's cloud and resources, the program started, and the demo account signed in
        // up to the dashboard.
        void sign_in_to_the_trial()
        {
            qv::testing::fake_cloud::demo_account_routes(m_cloud, DEMO_EMAIL, DEMO_PASSWORD);
            qv::testing::fake_cloud::trial_routes(m_cloud, QV_TRIAL_PACKAGES);
            proc::SpawnOptions make;
            make.program = "sh";
            make.args = { (qv::testing::source_root() / "tests/stand_in_gateway/make-trial-resources.sh").string(),
                m_res.string() };
            auto made = proc::run_capture(std::move(make), 60s);
            ASSERT_TRUE(made && made->status.success());
            m_run.emplace(options());
            m_window = start_and_sign_in(*m_run, DEMO_EMAIL, DEMO_PASSWORD);
            ASSERT_TRUE(m_window);
            ASSERT_TRUE(wait_for_dashboard(FakeCloud::DEFAULT_TOKEN))
                << fmt::format("{}", fmt::join(m_run->stderr_lines(), "\n"));
        }

        void TearDown() override
        {
            m_run.reset();
            SignedInDesktop::TearDown();
        }

        void close_the_window()
        {
            ASSERT_TRUE(m_x->request_close(m_window->id));
            auto status = m_run->wait_exit(60s);
            ASSERT_TRUE(status) << "still running after the close request";
        }

        std::optional<ProgramRun> m_run;
        std::optional<WindowInfo> m_window;
    };

    TEST_F(TrialJourney, SignInAndEveryPage)
    {
        ASSERT_NO_FATAL_FAILURE(sign_in_to_the_trial());
        const WindowInfo* window = &*m_window;
        keep(*window, "0-dashboard");

        // Every page the palette offers, each drawn as a picture of its own.
        // A page counts as shown once the picture has changed from the last page's and then kept
        // still for a while: a page's first opening loads its script and style sheet first.
        Picture last = wait_for_settled_picture(*window, 20s, 2s);
        for (std::string page : { "Files", "Notebook", "Calendar", "Settings", "Provider Keys", "Agents", "Workflows",
                 "Add-On Modules", "Extras", "Tasks", "Marketplace", "Dashboard" }) {
            SCOPED_TRACE(page);
            Picture shown;
            EXPECT_TRUE(open_with_palette(*window, page,
                [&] {
                    shown = wait_for_settled_picture(*window, 10s);
                    return !shown.empty() && !shown.same_as(last);
                }))
                << page << " never showed";
            if (Picture settled = wait_for_settled_picture(*window, 10s, 1s); !settled.empty())
                shown = settled;
            last = shown;
            std::string file = page;
            std::replace(file.begin(), file.end(), ' ', '-');
            EXPECT_EQ(shown.save_png(artifact("trial-journey-page-" + file + ".png")), "");
        }
        EXPECT_GT(m_cloud.count("GET", "/v1/calendars/events"), 0u);
        EXPECT_GT(m_cloud.count("GET", "/v1/marketplace/modules"), 0u);
        close_the_window();
    }

    TEST_F(TrialJourney, AModuleATaskTheTerminalAndAWorkflow)
    {
        ASSERT_NO_FATAL_FAILURE(sign_in_to_the_trial());
        const WindowInfo* window = &*m_window;
        ProgramRun& run = *m_run;

        // The marketplace: the first card opened, Install; back on the dashboard its tool runs.
        ASSERT_TRUE(
            open_with_palette(*window, "Marketplace", [&] { return m_cloud.count("GET", "/v1/categories") > 1; }));
        const auto installed = [&] { return m_cloud.count("POST", "/v1/modules/install") > 0; };
        ASSERT_TRUE(eventually(
            [&] {
                if (installed())
                    return true;
                // The card's dialog opens before its Install button can be clicked.
                wait_for_settled_picture(*window, 10s);
                Picture page = take_picture(window->id);
                m_x->click(*window, 420, 188);
                wait_for_change(*window, page);
                m_x->click(*window, 323, 369);
                return eventually(installed, 4s);
            },
            60s))
            << "Install never reached the cloud";
        keep(*window, "1-installed");
        size_t lists = m_cloud.count("GET", "/v1/modules/installed");
        ASSERT_TRUE(open_with_palette(
            *window, "Dashboard", [&] { return m_cloud.count("GET", "/v1/modules/installed") > lists; }));
        const std::string run_path = "/v1/modules/word-counter/run";
        ASSERT_TRUE(eventually(
            [&] {
                if (m_cloud.count("POST", run_path) > 0)
                    return true;
                // The tile is drawn once the dashboard holds still; its run dialog opens on a click.
                wait_for_settled_picture(*window, 10s);
                Picture dashboard = take_picture(window->id);
                m_x->click(*window, 193, 557);
                wait_for_change(*window, dashboard);
                m_x->click(*window, 600, 434);
                m_x->press_chord("Control_L", "a");
                m_x->type("three little words");
                m_x->press_key("Return");
                return eventually([&] { return m_cloud.count("POST", run_path) > 0; }, 4s);
            },
            60s))
            << "the tool never ran";
        keep(*window, "2-tool-ran");
        // A click on the shade beside the dialog closes it.
        m_x->click(*window, 1100, 150);

        // A task typed into the Tasks page's add form, then a row's check box.
        size_t pulls = m_cloud.count("GET", "/v1/tasks");
        ASSERT_TRUE(open_with_palette(*window, "Tasks", [&] { return m_cloud.count("GET", "/v1/tasks") > pulls; }));
        auto has = [&](const std::function<bool(const nlohmann::json&)>& pred) {
            auto list = stored_tasks();
            return list.is_array() && std::any_of(list.begin(), list.end(), pred);
        };
        ASSERT_TRUE(eventually(
            [&] {
                if (has([](const nlohmann::json& t) { return t.value("name", "") == "Water the plants"; }))
                    return true;
                // The list drawn from the pull, then the add field clicked.
                wait_for_settled_picture(*window, 10s);
                m_x->click(*window, 600, 141);
                m_x->press_chord("Control_L", "a");
                m_x->type("Water the plants");
                m_x->press_key("Return");
                return eventually(
                    [&] {
                        return has([](const nlohmann::json& t) { return t.value("name", "") == "Water the plants"; });
                    },
                    5s);
            },
            60s))
            << "no task was added";
        ASSERT_TRUE(eventually(
            [&] {
                if (has([](const nlohmann::json& t) { return t.value("completed", false); }))
                    return true;
                m_x->click(*window, 181, 367);
                return eventually(
                    [&] { return has([](const nlohmann::json& t) { return t.value("completed", false); }); }, 5s);
            },
            30s))
            << "no task was completed: " << stored_tasks().dump();
        keep(*window, "3-task-completed");

        // The terminal: a shell in the user's home runs a command, and Ctrl+C ends it.
        ASSERT_TRUE(open_with_palette(*window, "Local Terminal", [&] { return runs(run.pid(), "bash -i"); }));
        ASSERT_TRUE(eventually(
            [&] {
                if (runs(run.pid(), "sleep 100"))
                    return true;
                m_x->type("sleep 100");
                m_x->press_key("Return");
                return eventually([&] { return runs(run.pid(), "sleep 100"); }, 5s);
            },
            30s))
            << "the command never ran";
        keep(*window, "4-terminal-running");
        ASSERT_TRUE(eventually(
            [&] {
                m_x->press_chord("Control_L", "c");
                return eventually([&] { return !runs(run.pid(), "sleep 100"); }, 3s);
            },
            20s))
            << "Ctrl+C never ended the command";
        EXPECT_TRUE(runs(run.pid(), "bash -i")) << "the shell stays";
        keep(*window, "5-terminal-interrupted");

        // A built-in workflow from the palette: its dialog takes the goal, Run starts it.
        ASSERT_TRUE(eventually(
            [&] {
                if (runs(run.pid(), "prose run"))
                    return true;
                // Esc leaves the terminal page; the palette's entry opens the workflow's dialog.
                m_x->focus(window->id);
                Picture terminal = take_picture(window->id);
                m_x->press_key("Escape");
                wait_for_change(*window, terminal);
                m_x->press_chord("Control_L", "k");
                m_x->type("Explore Codebase");
                Picture palette = wait_for_settled_picture(*window, 10s);
                m_x->press_key("Return");
                wait_for_change(*window, palette);
                keep(*window, "6-workflow-dialog");
                m_x->type("the trial home");
                m_x->press_key("Tab");
                m_x->press_key("Tab");
                m_x->press_key("Return");
                return eventually([&] { return runs(run.pid(), "prose run"); }, 5s);
            },
            90s))
            << "no workflow started";
        keep(*window, "7-workflow-running");
        close_the_window();
    }

} // namespace
} // namespace qv::desktop_e2e
