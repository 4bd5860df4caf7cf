// The Tasks page in the real program's window: reached through the command palette after a
// sign-in, a task typed into its add form, completed with its check box and synchronised with
// the fake cloud through "Sync now" and the application's own confirmation dialog.
// Pictures under <build>/artifacts.

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "desktop_fixture.h"

namespace qv::desktop_e2e {
namespace {

using qv::testing::FakeCloud;

constexpr const char* EMAIL = "tasks.person@example.com";
constexpr const char* PASSWORD = "Pw-tasks-4d8s2!";
constexpr const char* TASK_NAME = "Call the garage";

class TasksWindow : public SignedInDesktop {
protected:
    // The task list the page's commands wrote, wherever the data folder rule put it.
    nlohmann::json stored_tasks() const
    {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home))
            if (entry.path().filename() == "tasks.json")
                if (auto text = qv::fs::read_file(entry.path()))
                    return nlohmann::json::parse(*text, nullptr, false);
        return nullptr;
    }
};

TEST_F(TasksWindow, AddCompleteAndSyncATask)
{
    serve_the_account(EMAIL);
    ProgramRun run(options());
    auto window = start_and_sign_in(run, EMAIL, PASSWORD);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_dashboard(FakeCloud::DEFAULT_TOKEN)) << "the dashboard never asked for the account";
    ASSERT_FALSE(wait_for_settled_picture(*window, 60s, 1s).empty());

    // The palette opens the page, whose one background sync pulls from the cloud.
    ASSERT_TRUE(open_with_palette(*window, "tasks", [&] { return m_cloud.count("GET", "/v1/tasks") > 0; }))
        << "the Tasks page never opened";
    Picture empty = wait_for_settled_picture(*window, 30s, 1s);
    ASSERT_FALSE(empty.empty());
    EXPECT_EQ(empty.save_png(artifact("desktop-tasks-empty.png")), "");

    // The add form: a name typed into its first field, sent with Return.
    auto first_task = [&]() -> nlohmann::json {
        auto list = stored_tasks();
        return list.is_array() && !list.empty() ? list[0] : nlohmann::json();
    };
    ASSERT_TRUE(eventually([&] {
        if (first_task().is_object())
            return true;
        m_x->click(*window, 600, 141);
        std::this_thread::sleep_for(300ms);
        m_x->press_chord("Control_L", "a");
        m_x->type(TASK_NAME);
        m_x->press_key("Return");
        return eventually([&] { return first_task().is_object(); }, 5s);
    }, 60s)) << "no task was saved";
    EXPECT_EQ(first_task().value("name", ""), TASK_NAME);
    EXPECT_FALSE(first_task().value("completed", true));
    Picture added = wait_for_settled_picture(*window, 30s, 1s);
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.save_png(artifact("desktop-tasks-added.png")), "");
    auto local_id = first_task().value("local_id", "");
    ASSERT_FALSE(local_id.empty());

    // The row's check box completes it.
    ASSERT_TRUE(eventually([&] {
        if (first_task().value("completed", false))
            return true;
        m_x->click(*window, 181, 367);
        return eventually([&] { return first_task().value("completed", false); }, 5s);
    }, 30s)) << "the task was never completed";
    Picture completed = wait_for_settled_picture(*window, 30s, 1s);
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.save_png(artifact("desktop-tasks-completed.png")), "");

    // "Sync now", confirmed in the application's dialog, pushes the completed task.
    const auto put_path = "/v1/tasks/" + local_id;
    auto pulls_before = m_cloud.count("GET", "/v1/tasks");
    ASSERT_TRUE(eventually([&] {
        if (m_cloud.count("PUT", put_path) > 0)
            return true;
        m_x->click(*window, 985, 77);
        std::optional<WindowInfo> dialog;
        if (!eventually([&] {
                // The confirmation, not any other helper window the program may have.
                for (const auto& w : m_x->windows_of(run.pid()))
                    if (w.id != window->id && w.title == "Quorvane")
                        dialog = w;
                return dialog.has_value();
            }, 5s))
            return false;
        Picture asked = wait_for_settled_picture(*dialog, 10s, 400ms);
        if (!asked.empty())
            asked.save_png(artifact("desktop-tasks-sync-confirm.png"));
        m_x->focus(dialog->id);
        m_x->press_key("Return");
        return eventually([&] { return m_cloud.count("PUT", put_path) > 0; }, 5s);
    }, 60s)) << "the sync never pushed the task";
    auto pushed = m_cloud.requests("PUT", put_path).front().json();
    EXPECT_EQ(pushed.value("name", ""), TASK_NAME);
    EXPECT_EQ(pushed.value("completed", false), true);
    EXPECT_EQ(m_cloud.requests("PUT", put_path).front().header("authorization"), fmt::format("Bearer {}", FakeCloud::DEFAULT_TOKEN));
    ASSERT_TRUE(eventually([&] { return m_cloud.count("GET", "/v1/tasks") > pulls_before; }, 30s)) << "the sync never pulled";
    Picture synced = wait_for_settled_picture(*window, 30s, 1s);
    ASSERT_FALSE(synced.empty());
    EXPECT_EQ(synced.save_png(artifact("desktop-tasks-synced.png")), "");
    // The list keeps the one task, completed.
    auto list = stored_tasks();
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 1u);
    EXPECT_TRUE(first_task().value("completed", false));

    ASSERT_TRUE(m_x->request_close(window->id));
    auto status = run.wait_exit(60s);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->success());
}

} // namespace
} // namespace qv::desktop_e2e
