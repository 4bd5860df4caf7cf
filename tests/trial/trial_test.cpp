// The local trial with its real parts: qv-fake-cloud --trial signed in to from qv-dispatch (its
// marketplace, the module package installed and run through the real installer, the calendar
// and the tasks); the trial's resources starting the Terminal tile's interface and every
// built-in workflow; and scripts/run.sh --local keeping its home between runs until --fresh.

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/env.h"
#include "core/process.h"
#include "stand_in_gateway/stand_in_gateway.h"
#include "support/dispatch_driver.h"
#include "support/paths.h"
#include "support/skip.h"
#include "support/temp_home.h"
#include "terminals/prose_host.h"

namespace qv::trial {
namespace {

    using namespace std::chrono_literals;
    namespace stdfs = std::filesystem;
    using nlohmann::json;

    constexpr const char* DEMO_EMAIL = "demo@quorvane.local";
    constexpr const char* DEMO_PASSWORD = "demo-password";

    template<class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 20s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (pred())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return pred();
    }

    // qv-fake-cloud with the arguments run.sh gives it; its base URL once it listens.
    class TrialCloud {
    public:
        TrialCloud()
        {
            proc::SpawnOptions o;
            o.program = qv::testing::program("qv-fake-cloud").string();
            o.args = { "--account", fmt::format("{}:{}", DEMO_EMAIL, DEMO_PASSWORD), "--trial" };
            o.on_line = [this](proc::Stream s, std::string line) {
                std::lock_guard lock(m_mutex);
                (s == proc::Stream::Stdout ? m_out : m_err) += line + "\n";
            };
            auto child = proc::spawn(std::move(o));
            if (child)
                m_child = std::move(*child);
        }
        ~TrialCloud()
        {
            if (m_child) {
                (void)m_child->kill_group(SIGTERM);
                (void)m_child->wait_for(10s);
            }
        }
        std::string url()
        {
            std::string port;
            eventually([&] {
                std::lock_guard lock(m_mutex);
                port = m_out.substr(0, m_out.find('\n'));
                return !port.empty() || !m_err.empty();
            });
            return port.empty() || !m_err.empty() ? "" : "http://127.0.0.1:" + port;
        }
        std::string errors()
        {
            std::lock_guard lock(m_mutex);
            return m_err;
        }

    private:
        std::unique_ptr<proc::Child> m_child;
        std::mutex m_mutex;
        std::string m_out, m_err;
    };

    std::vector<std::string> base_env(const qv::testing::TempDir& home, const std::string& cloud)
    {
        return { "HOME=" + home.path().string(), "PATH=" + env::get("PATH").value_or("/usr/bin:/bin"),
            "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
            "VORA_BASE=" + cloud, "VORA_API_URL=" + cloud };
    }

    std::string day(int offset)
    {
        auto t = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(offset);
        return fmt::format("{:%F}", std::chrono::time_point_cast<std::chrono::seconds>(t));
    }

    TEST(TrialAccount, ItsMarketplaceModulesInstallAndRunAndItsCalendarAndTasksArrive)
    {
        TrialCloud cloud;
        auto url = cloud.url();
        ASSERT_FALSE(url.empty()) << cloud.errors();
        qv::testing::TempDir home;
        qv::testing::DispatchDriver driver(base_env(home, url), { "--setup" });
        auto login = driver.call(
            "vora_login", { { "email", DEMO_EMAIL }, { "password", DEMO_PASSWORD }, { "remember", false } });
        ASSERT_TRUE(login.contains("ok")) << login.dump() << driver.stderr_text();

        // The marketplace: two modules, the first also offered as a package to download.
        auto listed = driver.call("qv_list_marketplace_modules", json::object());
        ASSERT_TRUE(listed.contains("ok")) << listed.dump();
        auto modules = listed["ok"]["modules"];
        ASSERT_EQ(modules.size(), 2u) << listed.dump();
        EXPECT_EQ(modules[0]["module_id"], "word-counter");
        EXPECT_EQ(modules[0]["installed"], false);
        ASSERT_TRUE(modules[0].contains("download_url")) << modules[0].dump();

        // Installed in the account, listed as installed, and its tool gives the real count.
        EXPECT_TRUE(driver.call("qv_install_module", { { "moduleId", "word-counter" } }).contains("ok"));
        auto installed = driver.call("qv_list_installed_modules", json::object());
        ASSERT_EQ(installed["ok"]["modules"].size(), 1u) << installed.dump();
        auto run = driver.call("qv_run_module",
            { { "moduleId", "word-counter" }, { "tool", "count_words" },
                { "inputs", { { "text", "three little words" } } } });
        ASSERT_TRUE(run.contains("ok")) << run.dump();
        EXPECT_NE(run["ok"]["outputs"].get<std::string>().find("\"words\":3"), std::string::npos) << run.dump();
        auto title = driver.call("qv_run_module",
            { { "moduleId", "title-case" }, { "tool", "title_case" }, { "inputs", { { "text", "a b" } } } });
        EXPECT_TRUE(title.contains("err")) << "a module not installed in the account does not run: " << title.dump();

        // The package goes through the real installer (checksums checked) and its program runs.
        auto local
            = driver.call("qv_module_install_url", { { "id", "word-counter" }, { "url", modules[0]["download_url"] } });
        ASSERT_TRUE(local.contains("ok")) << local.dump() << driver.stderr_text();
        EXPECT_EQ(local["ok"]["verified_files"], json::array({ "installer.json", "bin/word-counter" })) << local.dump();
        auto counted = driver.call(
            "qv_module_call", { { "command", "word_counter_count" }, { "params", { { "text", "one two\nthree" } } } });
        ASSERT_TRUE(counted.contains("ok")) << counted.dump() << driver.stderr_text();
        EXPECT_EQ(counted["ok"], json({ { "words", 3 }, { "lines", 2 }, { "characters", 13 } }));

        // A calendar with events today and tomorrow, and two tasks that a sync brings in.
        auto events = driver.call(
            "qv_calendar_list_events", { { "start", day(-1) + "T00:00:00" }, { "end", day(2) + "T00:00:00" } });
        ASSERT_TRUE(events.contains("ok")) << events.dump();
        EXPECT_EQ(events["ok"].size(), 3u) << events.dump();
        auto synced = driver.call("qv_task_sync", { { "server", nullptr } });
        ASSERT_TRUE(synced.contains("ok")) << synced.dump() << driver.stderr_text();
        auto page = driver.call("qv_tasks_page", json::object()).dump();
        EXPECT_NE(page.find("Try the Marketplace: install Word Counter"), std::string::npos) << page;
        EXPECT_NE(page.find("Run a command in the Terminal"), std::string::npos) << page;

        auto ended = driver.finish();
        ASSERT_TRUE(ended && ended->success()) << driver.stderr_text();
    }

    stdfs::path trial_resources(const qv::testing::TempDir& dir)
    {
        auto resources = dir / "resources";
        proc::SpawnOptions o;
        o.program = "sh";
        o.args = { (qv::testing::source_root() / "tests/stand_in_gateway/make-trial-resources.sh").string(),
            resources.string() };
        auto made = proc::run_capture(std::move(o), 60s);
        EXPECT_TRUE(made && made->status.success()) << (made ? made->stderr_text : made.error().message);
        return resources;
    }

    TEST(TrialResources, StartTheTerminalInterfaceAndEveryBuiltInWorkflow)
    {
        if (!qv::testing::node_program())
            QV_SKIP() << "no node on PATH";
        qv::testing::TempDir home;
        auto resources = trial_resources(home);
        ASSERT_TRUE(stdfs::exists(resources / "node")) << "the trial's resources carry the machine's node";
        auto env = base_env(home, "http://127.0.0.1:9");
        env.push_back("QV_RESOURCES_DIR=" + resources.string());
        qv::testing::DispatchDriver driver(env);

        // The dashboard's Terminal tile: the gateway's terminal interface, here the stand-in's.
        auto started = driver.call("qv_terminal_start", { { "shell", "qv-terminal" } });
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        std::string id = started["ok"];
        EXPECT_TRUE(driver.call("qv_terminal_write", { { "id", id }, { "input", "hello" } }).contains("ok"));
        std::string seen;
        EXPECT_TRUE(eventually([&] {
            seen += driver.call("qv_terminal_poll", { { "id", id }, { "sinceSeq", 0 } }).dump();
            return seen.find("tui got: hello") != std::string::npos;
        })) << seen;

        (void)driver.finish();

        // Every built-in workflow is found and runs to its end (in this process: a workflow shares
        // its parent's standard input, which is the command driver's request pipe).
        env::set("QV_RESOURCES_DIR", resources.string());
        {
            prose_host::ProseSessions workflows([](std::string_view, const Json&) {});
            for (const auto& e : prose_host::prose_examples()) {
                SCOPED_TRACE(e.file);
                auto r = workflows.run(e.file, "look around");
                ASSERT_TRUE(r) << r.error().message;
                std::string out;
                EXPECT_TRUE(eventually([&] {
                    auto p = workflows.poll(r->session_id, 0);
                    if (!p)
                        return false;
                    out.clear();
                    for (const auto& c : p->chunks)
                        out += c.data + "\n";
                    return p->finished && p->status == "complete"
                        && out.find("Workflow finished.") != std::string::npos;
                })) << out;
                EXPECT_NE(out.find(e.name + " (a stand-in run on this machine)"), std::string::npos) << out;
            }
        }
        env::unset("QV_RESOURCES_DIR");
    }

    // scripts/run.sh --local with a stand-in for the desktop program that reports what the last
    // run left in the trial home and in its keyring, then leaves its own marks.
    TEST(TrialHome, StaysBetweenRunsUntilFresh)
    {
        for (const char* tool : { "dbus-run-session", "gnome-keyring-daemon", "secret-tool" })
            if (!proc::run_capture({ .program = "sh", .args = { "-c", fmt::format("command -v {}", tool) } }, 10s)
                     .value_or(proc::Output {})
                     .status.success())
                QV_SKIP() << "no " << tool;
        qv::testing::TempDir dir;
        auto build = dir / "build";
        stdfs::create_directories(build / "bin");
        stdfs::create_symlink(qv::testing::program("qv-fake-cloud"), build / "bin" / "qv-fake-cloud");
        {
            std::ofstream probe(build / "bin" / "quorvane");
            probe << "#!/bin/sh\n"
                     "[ -f \"$XDG_DATA_HOME/probe/mark\" ] && echo 'probe: mark kept' || echo 'probe: no mark'\n"
                     "secret-tool lookup qv-probe trial >/dev/null 2>&1 && echo 'probe: secret kept' || echo 'probe: "
                     "no secret'\n"
                     "[ -x \"$QV_RESOURCES_DIR/node\" ] && [ -d \"$QV_RESOURCES_DIR/prose-library/workflows\" ] && "
                     "echo 'probe: resources'\n"
                     "mkdir -p \"$XDG_DATA_HOME/probe\" && touch \"$XDG_DATA_HOME/probe/mark\"\n"
                     "printf kept | secret-tool store --label=probe qv-probe trial\n";
        }
        stdfs::permissions(build / "bin" / "quorvane", stdfs::perms::owner_all);
        auto run = [&](std::vector<std::string> args) {
            proc::SpawnOptions o;
            o.program = (qv::testing::source_root() / "scripts/run.sh").string();
            o.args = std::move(args);
            // A display is named so that the session starts none: the stand-in draws nothing.
            o.env = env::child_environment(
                { { "QV_RUN_SKIP_BUILD", "1" }, { "QV_BUILD_DIR", build.string() },
                    { "QV_LOCAL_HOME", (dir / "local-home").string() }, { "DISPLAY", ":none" } },
                { "QV_IN_TEST_SESSION", "QV_TEST_SESSION_DATA", "XDG_DATA_HOME" });
            auto out = proc::run_capture(std::move(o), 120s);
            EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
            return out ? out->stdout_text : "";
        };
        EXPECT_EQ(run({ "--local" }), "probe: no mark\nprobe: no secret\nprobe: resources\n");
        EXPECT_EQ(run({ "--local" }), "probe: mark kept\nprobe: secret kept\nprobe: resources\n");
        EXPECT_EQ(run({ "--local", "--fresh" }), "probe: no mark\nprobe: no secret\nprobe: resources\n");
    }

} // namespace
} // namespace qv::trial
