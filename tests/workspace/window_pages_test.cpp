// The real window: the Files page with a file opened, and the Calendar month with events from
// the fake cloud, reached through the command palette the way a user does, answered by the
// real file browser and the real calendar client. Pictures go to <build>/artifacts.

#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "calendar/client.h"
#include "shell_config/permissions.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/env.h"
#include "dispatch/command.h"
#include "exec/path_policy.h"
#include "shell/gtk/gtk_shell.h"
#include "support/cloud_client.h"
#include "support/deadline.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "window_picture.h"
#include "application/wiring.h"
#include "dispatch/dispatcher.h"
#include "credential_store/memory_store.h"
#include "workspace/attachments.h"
#include "x11_session.h"
#include "support/skip.h"

namespace qv::workspace {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Opens a page through the palette, waits for what it should show, asks for a picture, and
// goes on to the next page. On the files page: the roots, the first file opened, a long file
// with no line break opened, and the first file handed to the chat.
constexpr const char* PAGE = R"JS(
  if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
    var bridge = window.__QV_BRIDGE__;
    function until(test, then) { var t = setInterval(function () { if (test()) { clearInterval(t); then(); } }, 100); }
    function open(label, then) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
      until(function () { return document.getElementById('cmd-k-input'); }, function () {
        var input = document.getElementById('cmd-k-input');
        input.value = label;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        setTimeout(function () {
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
          then();
        }, 200);
      });
    }
    function status() { return document.getElementById('files-status').textContent; }
    function textLength() { return [].reduce.call(document.querySelectorAll('.preview-line-text'), function (n, e) { return n + e.textContent.length; }, 0); }
    until(function () { return document.querySelector('.qv-launch-tile'); }, function () {
      open('Files', function () {
        until(function () { return document.querySelector('.entry[data-path$="plan.md"]'); }, function () {
          var roots = [].map.call(document.querySelectorAll('.root-chip'), function (e) { return e.textContent; });
          document.querySelector('.entry[data-path$="plan.md"]').click();
          until(function () { return document.querySelector('.preview-line'); }, function () {
            bridge.invoke('qv_test_shot', { page: 'files', roots: roots, lines: document.querySelectorAll('.preview-line').length }).then(function () {
              document.querySelector('.entry[data-path$="long.txt"]').click();
              until(function () { return status() === '' && textLength() === 524288; }, function () {
                bridge.invoke('qv_test_shot', { page: 'files-long', lines: document.querySelectorAll('.preview-line').length, chars: textLength() }).then(function () {
                  document.querySelector('.entry[data-path$="plan.md"] .entry-add').click();
                  until(function () { return status().indexOf('Attached') === 0 || document.getElementById('files-status').dataset.kind === 'error'; }, function () {
                    bridge.invoke('qv_test_shot', { page: 'files-add', status: status() }).then(function () {
                      open('Calendar', function () {
                        until(function () { return document.querySelector('.qv-cal-event'); }, function () {
                          bridge.invoke('qv_test_shot', { page: 'calendar', events: [].map.call(document.querySelectorAll('.qv-cal-event-title'), function (e) { return e.textContent; }) })
                            .then(function () { bridge.invoke('qv_test_done', {}); });
                        });
                      });
                    });
                  });
                });
              });
            });
          });
        });
      });
    });
  });
)JS";

// Access check handed to the shell in place of the plain one. The two commands the page script
// invents for this test are let through without looking at the window label; any other name gets
// the answer of shell_config::check_access.
Result<void> with_test_commands(std::string_view name, std::string_view label, std::string_view url)
{
    // The page must still classify as Own, so a page from elsewhere in the same window cannot take
    // a picture or end the run through this exception.
    if ((name == "qv_test_done" || name == "qv_test_shot") && shell_config::classify_page(url) == shell_config::PageKind::Own)
        return {};
    return shell_config::check_access(name, label, url);
}

// Turns a client result into the reply form the shell expects. An error becomes a JSON string
// holding its message, and a value goes through dispatch::to_reply, item by item when it is a
// list.
template<typename T>
shell::CommandOutcome outcome(const Result<T>& r)
{
    if (!r)
        return std::unexpected(OrderedJson(r.error().message));
    // Chosen at compile time by whether the value has begin(), so one template serves both the
    // event, category and calendar lists and single values.
    if constexpr (requires { r->begin(); }) {
        // Starting from an explicit array matters for an empty list: the page then gets [] and not
        // null.
        OrderedJson out = OrderedJson::array();
        for (const auto& item : *r)
            out.push_back(dispatch::to_reply(item));
        return out;
    } else {
        return dispatch::to_reply(*r);
    }
}

// The page script drives this test. Each step waits for an element, reports through qv_test_shot
// and goes on once the reply arrives; the handler below collects the reports in shots, and the
// checks run after the event loop has ended.
TEST(WindowPages, FilesWithAFileOpenAndTheCalendarMonth)
{
    if (!desktop_e2e::pictures_available())
        QV_SKIP() << "no X display";
    testing::TempHome home;
    // With this variable set, the workspace root would lie outside the temporary home, and the
    // attachment staged later would land there.
    env::unset("QUORVANE_WORKSPACE");
    auto docs = home / "Documents";
    stdfs::create_directories(docs / "projects");
    // Two of the browser's roots now lead to one folder, which is what the check on the root chips
    // needs: it expects Documents alone.
    stdfs::create_directory_symlink(docs, home / "Desktop");
    // Four line breaks make five preview lines, since the empty piece after the last break counts
    // too. The tags are there to be shown as text.
    ASSERT_TRUE(fs::write_file_atomic(docs / "plan.md", "# Plan\n\n- ship the calendar\n- <b>escape</b> this\n"));
    // 700 * 1024 is 716800 bytes, more than the 524288 characters the script waits for, so the
    // preview has to be a cut one.
    ASSERT_TRUE(fs::write_file_atomic(docs / "long.txt", std::string(700 * 1024, 'w')));
    testing::FakeCloud cloud;
    auto now = std::chrono::system_clock::now();
    // Gives an event time on the current local day. In a zone two hours ahead of UTC, stamp(9)
    // yields 07:00 UTC. The lambda uses the one saved now, so the events share a day even if
    // midnight passes during setup.
    auto stamp = [&](int hours) {
        // Local today at that hour, as UTC text.
        auto t = std::chrono::system_clock::to_time_t(now);
        struct tm local {};
        ::localtime_r(&t, &local);
        local.tm_hour = hours;
        local.tm_min = 0;
        local.tm_sec = 0;
        // mktime reads the fields as local time and returns seconds since the epoch, which are
        // then written out as UTC.
        return std::string(qv::utc_iso8601(static_cast<int64_t>(::mktime(&local))));
    };
    cloud.add_calendar_event({ { "title", "Design review" }, { "start_at", stamp(9) }, { "end_at", stamp(10) }, { "category_color", "#3fb950" } });
    // Markup in the title and a colour that is not a hex value: the month must still draw the
    // event, with its title as plain text.
    cloud.add_calendar_event({ { "title", "<script>x</script> sync" }, { "start_at", stamp(13) }, { "end_at", stamp(14) }, { "category_color", "red;x" } });

    auto made = shell::gtk::GtkShell::create({ .access_check = with_test_commands });
    if (!made)
        QV_SKIP() << "no display: " << made.error().message;
    auto& app = **made;
    // The program's own answers for the files page and the chat hand-off.
    application::Program program(app, std::make_shared<credential_store::MemoryStore>());
    // Keeps the program's own handler, so that the handler set below can pass chosen commands on
    // to it. Building the program installs its handler on the shell, so the replacement has to
    // come after that.
    auto real = program.dispatcher().handler();
    desktop_e2e::X11Session x;
    std::vector<Json> shots;
    bool done = false;
    auto artifacts = testing::binary_root() / "artifacts";
    stdfs::create_directories(artifacts);
    // Answers for the page. File browsing and staging go to the real program, calendar calls run
    // the real client against the fake cloud, and the rest get fixed replies. It captures the
    // locals by reference, so it must not outlive them.
    app.set_command_handler([&](const std::string& command, Json args, const shell::CommandCaller& caller, shell::CommandReply reply) {
        const std::string base = cloud.base_url();
        if (command == "first_run_report")
            return reply(OrderedJson { { "needs_vora_login", false }, { "gateway_ready", true } });
        if (command.starts_with("qv_ui_") || command == "qv_stage_attachment")
            return real(command, std::move(args), caller, std::move(reply));
        // A missing start or end is passed on as an empty string, because value() falls back to
        // its default when the key is absent.
        if (command == "qv_calendar_list_events")
            return reply(outcome(calendar::qv_calendar_list_events(qv::testing::fixed_client(base, "tok"), args.value("start", ""),
                                                                   args.value("end", ""))));
        if (command == "qv_calendar_list_categories")
            return reply(outcome(calendar::qv_calendar_list_categories(qv::testing::fixed_client(base, "tok"))));
        if (command == "qv_calendar_list_calendars")
            return reply(outcome(calendar::qv_calendar_list_calendars(qv::testing::fixed_client(base, "tok"))));
        if (command == "qv_agent_task_list")
            return reply(OrderedJson::array());
        if (command == "qv_test_shot") {
            // Leaves the window time to paint what the script has just found in the document; an
            // element can exist before it is on the screen.
            std::this_thread::sleep_for(800ms);
            auto window = x.window_of(::getpid());
            auto picture = window ? desktop_e2e::take_picture(window->id) : desktop_e2e::Picture();
            // The steps run left to right and stop at the first failure, so an empty or
            // single-coloured picture is not written. save_png reports success with an empty
            // result. For page "files" the name is workspace-files-page.png.
            args["picture_saved"] = !picture.empty() && !picture.uniform()
                && picture.save_png(artifacts / fmt::format("workspace-{}-page.png", args.value("page", "x"))).empty();
            shots.push_back(args);
            // The script moves on when this reply arrives, so replying after the picture keeps the
            // page still while it is taken.
            return reply(OrderedJson(nullptr));
        }
        if (command == "qv_test_done") {
            done = true;
            // The reply goes out before the exit is requested, so the script's last call is
            // answered while the loop still runs.
            reply(OrderedJson(nullptr));
            app.request_exit(0);
            return;
        }
        // Other commands the page sends get null, so that no call is left waiting for an answer.
        reply(OrderedJson(nullptr));
    });
    shell::WindowOptions options;
    options.label = "main";
    options.title = "pages test";
    options.init_script = PAGE;
    options.width = 1100;
    options.height = 760;
    ASSERT_TRUE(app.create_window(options));
    // The script polls without a limit of its own, so an element that never appears is ended by
    // this deadline.
    qv::testing::run_with_deadline(app, 90s, "the pages did not finish in time");

    // Has to come before the first ASSERT, which returns from the test on failure: the handler
    // holds references to shots, done, cloud and x, and these go away with the function.
    app.set_command_handler({});

    ASSERT_TRUE(done);
    // Fatal on purpose, as the checks below index shots 0 to 3.
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(shots[0]["page"], "files");
    // Only real folders, each once: Desktop is Documents, the workspace does not exist.
    EXPECT_EQ(shots[0]["roots"], Json::array({ docs.string() }));
    EXPECT_EQ(shots[0]["lines"], 5);
    EXPECT_EQ(shots[0]["picture_saved"], true);
    EXPECT_EQ(shots[1]["page"], "files-long");
    EXPECT_EQ(shots[1]["lines"], 1);
    // The whole cut preview sits in one line: 524288 of the file's 716800 bytes, one character for
    // each since the text is all 'w'.
    EXPECT_EQ(shots[1]["chars"], 524288);
    EXPECT_EQ(shots[1]["picture_saved"], true);
    EXPECT_EQ(shots[2]["status"], fmt::format("Attached {} to your next chat message. Send it with 📎 on the Terminal page.", (docs / "plan.md").string()));
    EXPECT_EQ(shots[3]["page"], "calendar");
    // The titles were read with textContent, so finding the tags in them shows that they were put
    // in as text and not parsed as elements.
    EXPECT_EQ(shots[3]["events"], Json::array({ "Design review", "<script>x</script> sync" }));
    EXPECT_EQ(shots[3]["picture_saved"], true);
    EXPECT_GE(cloud.count("GET", "/v1/calendars/events"), 1u);
    // The file went into the attachments inbox, as a dropped one does.
    auto staged = list_attachments();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].original_name, "plan.md");
    EXPECT_EQ(fs::read_file(staged[0].staged_path).value().substr(0, 6), "# Plan");
}

} // namespace
} // namespace qv::workspace
