// The real window: a file dragged from a file manager (a stand-in GTK drag source) onto the
// drop zone in the application's own page. The shell announces the file's local path before
// the page's drop event, and the zone stages the real file into the inbox.

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "shell_config/permissions.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/process.h"
#include "shell/gtk/gtk_shell.h"
#include "support/deadline.h"
#include "support/gateway_pages.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "dispatch/command.h"
#include "workspace/attachments.h"
#include "support/skip.h"

namespace qv::workspace {

// Presses at (from), moves onto (to) in small steps and lets go there (x_drag.cpp).
void drag(int from_x, int from_y, int to_x, int to_y);

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The page builds the host markup over the whole window, mounts the zone, and reports the
// order in which the path announcement and the drop reached it once the file is attached.
constexpr const char* PAGE = R"JS(
  if (location.protocol === 'qv:') document.addEventListener('DOMContentLoaded', function () {
    var order = [];
    window.addEventListener('qv:dropped-paths', function (e) { order.push('paths:' + JSON.stringify(e.detail)); });
    var host = document.createElement('div');
    host.id = 'attach-host';
    host.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#202830;color:#fff;font:20px sans-serif';
    host.innerHTML = '<div id="attach-zone" style="position:absolute;inset:0">' +
      '<div id="attach-zone-empty">Drop files here</div><div id="attach-queue"></div>' +
      '<div id="attach-actions"><input id="attach-message"><button id="attach-send">Send</button>' +
      '<button id="attach-clear">Clear</button></div><div id="attach-status"></div></div>';
    document.body.appendChild(host);
    document.getElementById('attach-zone').addEventListener('drop', function (e) {
      order.push('drop:' + [].map.call(e.dataTransfer.files, function (f) { return f.name; }).join(','));
    }, true);
    var status = document.getElementById('attach-status');
    new MutationObserver(function () {
      if (status.textContent.indexOf('Attached') === 0 || status.dataset.kind === 'error' && status.textContent)
        window.__QV_BRIDGE__.invoke('qv_test_done', { order: order, status: status.textContent });
    }).observe(status, { childList: true, characterData: true, subtree: true });
    var wait = setInterval(function () {
      if (window.QV && window.QV.mountAttachDropZone) {
        clearInterval(wait);
        window.QV.mountAttachDropZone(host);
        window.__QV_BRIDGE__.invoke('qv_test_ready', {});
      }
    }, 50);
  });
)JS";

// The stand-in file manager dragging `file`, once it is on screen; nothing when it never shows.
std::unique_ptr<proc::Child> start_drag_source(const stdfs::path& file)
{
    proc::SpawnOptions o;
    o.program = testing::program("qv-drag-source").string();
    o.args = { file.string() };
    auto ready = std::make_shared<std::promise<void>>();
    auto seen = ready->get_future();
    // The promise is move-only, so a shared pointer lets the callback be copied and keeps the
    // promise alive after this function returns. The flag is shared in the same way: a second
    // "ready" line must not reach set_value, which throws when called twice.
    o.on_line = [ready, once = std::make_shared<bool>(false)](proc::Stream, std::string line) {
        if (!*once && line.starts_with("ready")) {
            *once = true;
            ready->set_value();
        }
    };
    auto child = proc::spawn(std::move(o));
    if (!child)
        return nullptr;
    if (seen.wait_for(20s) != std::future_status::ready) {
        (void)(*child)->kill_group();
        // The child is ended first because callers read null as nothing to clean up and only kill
        // a source they were given.
        return nullptr;
    }
    return std::move(*child);
}

// Lets the two test commands through the shell's access check, but only from the application's own
// page. The zone's list and stage commands still face the real permission rules, so the test would
// notice if those refused them.
Result<void> with_test_commands(std::string_view name, std::string_view label, std::string_view url)
{
    if ((name == "qv_test_done" || name == "qv_test_ready") && shell_config::classify_page(url) == shell_config::PageKind::Own)
        return {};
    return shell_config::check_access(name, label, url);
}

// Control goes back and forth between page and test. The page reports ready, the handler starts
// the drag on a thread, the zone calls the list and stage commands, and its status text triggers
// qv_test_done, which ends the loop. The assertions run after that, on what the page reported and
// on the inbox.
TEST(WindowDrop, AFileFromTheFileManagerIsStagedWithItsPathAnnouncedBeforeTheDrop)
{
    testing::TempHome home;
    env::unset("QUORVANE_WORKSPACE");
    // The space matters: the drag source sends the name as a URI with %20 in it, and the path
    // announced to the page must have it decoded again.
    auto src = home / "Downloads" / "dropped report.txt";
    stdfs::create_directories(src.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(src, "quarterly numbers\n"));

    auto made = shell::gtk::GtkShell::create({ .access_check = with_test_commands });
    if (!made)
        QV_SKIP() << "no display: " << made.error().message;
    auto& app = **made;

    // These outlive the loop because the handler and the drag thread hold them by reference. The
    // thread writes source, so the test reads it only after the join.
    std::unique_ptr<proc::Child> source;
    std::thread dragger;
    Json done;
    // Kept for the failure message below: when no report arrives, the list shows how far the page
    // got.
    std::vector<std::string> commands;
    app.set_command_handler([&](const std::string& command, Json args, const shell::CommandCaller&, shell::CommandReply reply) {
        commands.push_back(command);
        if (command == "qv_test_ready") {
            reply(OrderedJson(nullptr));
            // Starting the source can take 20 seconds and the drag sleeps as well, so both run off
            // the handler; the window has to go on handling events to take the drop.
            dragger = std::thread([&] {
                source = start_drag_source(src);
                // No drag means no report from the page, so the run then lasts until its deadline.
                if (!source)
                    return;
                std::this_thread::sleep_for(500ms);
                // A fallback point for when the window's position cannot be had. Otherwise the
                // target is the window's centre: a 700 by 500 window at 0,0 gives 350,250, which
                // is clear of the 120 by 120 source in the corner.
                int tx = 640, ty = 400;
                if (auto window = app.window("main")) {
                    if (auto facts = window->facts()) {
                        tx = facts->outer.x + facts->outer.width / 2;
                        ty = facts->outer.y + facts->outer.height / 2;
                    }
                }
                // 60,60 is the middle of the source's window, which sits at 0,0 and is 120 pixels
                // each way.
                drag(60, 60, tx, ty);
            });
            return;
        }
        if (command == "qv_list_attachments") {
            OrderedJson list = OrderedJson::array();
            for (const auto& a : list_attachments())
                list.push_back(dispatch::to_reply(a));
            reply(list);
            return;
        }
        if (command == "qv_stage_attachment") {
            // The command's fields sit one level down, under "args". A missing src_path becomes an
            // empty string, and a missing original_name becomes no value at all.
            auto& a = args["args"];
            StageAttachmentArgs sa { a.value("src_path", ""), a.contains("original_name") ? std::optional<std::string>(a["original_name"].get<std::string>()) : std::nullopt };
            auto staged = stage_attachment(sa, 1700000000000);
            if (staged)
                reply(dispatch::to_reply(*staged));
            else
                reply(std::unexpected(OrderedJson(staged.error().message)));
            return;
        }
        if (command == "qv_test_done") {
            done = args;
            reply(OrderedJson(nullptr));
            // Ends the loop that run_with_deadline waits in; the reply goes first so that the
            // page's call is answered before the loop stops.
            app.request_exit(0);
            return;
        }
        // Any other command the page sends is answered with null, so its call does not stay open.
        reply(OrderedJson(nullptr));
    });
    shell::WindowOptions options;
    options.label = "main";
    options.title = "drop test";
    options.init_script = PAGE;
    options.width = 700;
    options.height = 500;
    ASSERT_TRUE(app.create_window(options));
    qv::testing::run_with_deadline(app, 90s, "no drop reached the page");
    // A std::thread destroyed while still joinable ends the whole process. It is not joinable if
    // the page never reported ready.
    if (dragger.joinable())
        dragger.join();
    // Done before the assertions, since a failing ASSERT returns from the test and would skip it.
    if (source)
        (void)source->kill_group();

    // done stays null if the report never came, so this must stop the test before the fields are
    // read.
    ASSERT_TRUE(done.is_object()) << fmt::format("commands: {}", fmt::join(commands, ", "));
    EXPECT_EQ(done["status"], "Attached 1 file(s).") << done.dump();
    // Exactly two entries also rules out a second announcement or a second drop.
    ASSERT_EQ(done["order"].size(), 2u) << done.dump();
    // The page wrote the list with JSON.stringify, so it is compared with compact JSON: a file
    // /tmp/a would read paths:["/tmp/a"].
    EXPECT_EQ(done["order"][0], "paths:" + Json::array({ src.string() }).dump());
    // The web view hands the page no File for a URI-list drag: the announced path is what
    // the zone stages.
    EXPECT_EQ(done["order"][1], "drop:");
    auto staged = list_attachments();
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].original_name, "dropped report.txt");
    EXPECT_EQ(fs::read_file(staged[0].staged_path).value(), "quarterly numbers\n");
}

// A page of the gateway's origin fills the window; on a drop it reports every flavour the drop
// carried. The test asks for the report a while after the drag, drop or none.
constexpr const char* GATEWAY_PAGE = R"HTML(<!doctype html><html><body style="margin:0">
<div id="zone" style="position:fixed;inset:0;background:#333"></div>
<script>
  var zone = document.getElementById('zone'), seen = { announced: [], drops: [] };
  window.addEventListener('qv:dropped-paths', function (e) { seen.announced.push(e.detail); });
  ['dragenter', 'dragover'].forEach(function (t) { zone.addEventListener(t, function (e) { e.preventDefault(); }); });
  zone.addEventListener('drop', function (e) {
    e.preventDefault();
    var flavours = {};
    [].forEach.call(e.dataTransfer.types, function (t) { flavours[t] = e.dataTransfer.getData(t); });
    seen.drops.push({ flavours: flavours, files: [].map.call(e.dataTransfer.files, function (f) { return f.name; }) });
  });
  window.qvReport = function () { window.__QV_BRIDGE__.invoke('qv_test_done', seen); };
  window.addEventListener('load', function () { window.__QV_BRIDGE__.invoke('qv_test_ready', {}); });
</script></body></html>)HTML";

// Here the test commands pass from any page, since the page under test is not the application's
// own. Everything else still meets the real check.
Result<void> with_gateway_test_commands(std::string_view name, std::string_view label, std::string_view url)
{
    if (name == "qv_test_done" || name == "qv_test_ready")
        return {};
    return shell_config::check_access(name, label, url);
}

// Shows that something does not happen, so there is no event to wait for: the thread drags, waits
// a fixed time and then asks the page for all it saw.
TEST(WindowDrop, APageOfAnotherOriginGetsNoLocalPathInAnyFlavour)
{
    testing::TempHome home;
    auto src = home / "Private" / "dragged-secret-name.txt";
    stdfs::create_directories(src.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(src, "secret\n"));
    testing::GatewayPages gateway;
    ASSERT_TRUE(gateway.running()) << "port 28789 is taken";
    gateway.page("/drop", GATEWAY_PAGE);

    auto made = shell::gtk::GtkShell::create({ .access_check = with_gateway_test_commands });
    if (!made)
        GTEST_SKIP() << "no display: " << made.error().message;
    auto& app = **made;

    std::unique_ptr<proc::Child> source;
    std::thread dragger;
    Json done;
    app.set_command_handler([&](const std::string& command, Json args, const shell::CommandCaller&, shell::CommandReply reply) {
        // Every command gets the same null reply, and gets it first; only the two test commands do
        // more.
        reply(OrderedJson(nullptr));
        if (command == "qv_test_done") {
            done = std::move(args);
            app.request_exit(0);
        }
        // A thread stays joinable until it is joined, even after its work is done, so a reloaded
        // page starts no second drag. Assigning over a joinable thread would end the process.
        if (command != "qv_test_ready" || dragger.joinable())
            return;
        dragger = std::thread([&] {
            source = start_drag_source(src);
            if (source) {
                std::this_thread::sleep_for(500ms);
                if (auto window = app.window("main"))
                    if (auto facts = window->facts())
                        drag(60, 60, facts->outer.x + facts->outer.width / 2, facts->outer.y + facts->outer.height / 2);
                // Whatever the drop delivers arrives within this.
                std::this_thread::sleep_for(2s);
            }
            // Outside the check on source, so the page is asked to report, and the loop can end,
            // even when the source never started.
            if (auto window = app.window("main"))
                (void)window->eval_js("window.qvReport()");
        });
    });
    shell::WindowOptions options;
    options.label = "main";
    options.url = gateway.url("/drop");
    options.title = "drop test";
    options.width = 700;
    options.height = 500;
    ASSERT_TRUE(app.create_window(options));
    qv::testing::run_with_deadline(app, 90s, "the page never reported");
    if (dragger.joinable())
        dragger.join();
    if (source)
        (void)source->kill_group();

    ASSERT_TRUE(done.is_object());
    EXPECT_EQ(done["announced"], Json::array());
    // The whole report is searched as text, so a leak shows up whichever flavour, file name or
    // announcement carries it.
    const std::string seen = done.dump();
    // The file name has only letters and hyphens, so it reads the same in a plain path and in a
    // percent-encoded URI. The other two catch a URI or a folder path that comes without the name.
    for (const std::string& secret : { std::string("dragged-secret-name"), std::string("file:"), home.path().string() })
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " reached the page: " << seen;
}

} // namespace
} // namespace qv::workspace
