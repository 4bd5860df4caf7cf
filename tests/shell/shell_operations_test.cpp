// The shell's own operations as a page calls them through the command bridge: answers from an
// own page, refusals from the gateway's pages and other windows, and scoped execution of the
// launcher.

#include "shell/headless_shell.h"

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/log.h"
#include "core/resources.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "support/temp_home.h"
#include "updater/updater.h"

using namespace qv::shell;
using qv::Json;
using qv::OrderedJson;

namespace {

// The shell takes the caller's identity from the URL and window label given to invoke(), so the
// tests can speak for either kind of page without loading it.
constexpr const char* OWN = "qv://localhost/index.html";
constexpr const char* GATEWAY = "http://127.0.0.1:28789/chat?session=main";

// Gives each test a fresh home and a shell with the windows "main" and "quorvane-chat". Tests use
// ok() where an answer is expected and call() where the error matters; both speak for an own page
// in "main" unless told otherwise.
class ShellOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowOptions options;
        options.label = "main";
        options.title = "Quorvane";
        options.width = 1200;
        options.height = 800;
        ASSERT_TRUE(m_shell.create_window(options));
        // The same options serve again with another label, so the chat window has the title and
        // size of the main one; the window.title check on it relies on that.
        options.label = "quorvane-chat";
        ASSERT_TRUE(m_shell.create_window(options));
    }

    CommandOutcome call(std::string op, Json args = Json::object(), std::string url = OWN, std::string window = "main")
    {
        auto answer = m_shell.invoke(window, url, std::move(op), std::move(args));
        // An answer that takes longer than 30 seconds is recorded as a failure, and get() then
        // goes on waiting for it.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return answer.get();
    }
    OrderedJson ok(std::string op, Json args = Json::object(), std::string url = OWN, std::string window = "main")
    {
        // op is copied here, not moved, because the failure message below still needs it.
        auto got = call(op, std::move(args), std::move(url), std::move(window));
        EXPECT_TRUE(got) << op << ": " << (got ? "" : got.error().dump());
        // A failed call gives back a null value, so the test goes on to its own comparison instead
        // of reading a result that is not there.
        return got ? *got : OrderedJson();
    }

    // Declared before the shell, so the temporary home is set up before the shell is built and
    // outlives it.
    qv::testing::TempHome m_home;
    HeadlessShell m_shell;
};

} // namespace

TEST_F(ShellOperations, CoreQueriesAnswerOwnAndGatewayPagesAndTheChatWindow)
{
    struct Case {
        const char* op;
        Json args;
        OrderedJson answer;
    };
    // An empty {} in the args column is a null Json, not an empty object, so these operations have
    // to accept both. The path rows show the rules: in path.join "b/../c" shrinks to "c" and the
    // empty part vanishes, giving "a/c/d.txt"; in path.resolve the absolute "/c" discards what
    // came before, giving "/c/d".
    const Case cases[] = {
        {"app.name", {}, "Quorvane"},
        {"app.version", {}, "1.2.0-di57.44"},
        {"app.identifier", {}, std::string(qv::shell_config::IDENTIFIER)},
        {"app.supports_multiple_windows", {}, true},
        {"window.title", {}, "Quorvane"},
        {"window.inner_size", {}, {{"width", 1200}, {"height", 800}}},
        {"window.is_maximized", {}, false},
        {"window.is_resizable", {}, true},
        {"window.get_all_windows", {}, {"main", "quorvane-chat"}},
        {"window.activity_name", {}, nullptr},
        {"window.monitor_from_point", {{"x", 5000}, {"y", 0}}, nullptr},
        {"webview.webview_size", {}, {{"width", 1200}, {"height", 800}}},
        {"webview.get_all_webviews", {}, OrderedJson::parse(R"([{"label":"main","windowLabel":"main"},{"label":"quorvane-chat","windowLabel":"quorvane-chat"}])")},
        {"path.join", {{"paths", {"a", "b/../c", "", "d.txt"}}}, "a/c/d.txt"},
        {"path.normalize", {{"path", "/x//y/./z/.."}}, "/x/y"},
        {"path.basename", {{"path", "/x/y/report.tar.gz"}, {"ext", ".gz"}}, "report.tar"},
        {"path.extname", {{"path", "/x/y/report.tar.gz"}}, "gz"},
        {"path.dirname", {{"path", "/x/y/z"}}, "/x/y"},
        {"path.is_absolute", {{"path", "x/y"}}, false},
        {"path.resolve", {{"paths", {"/a", "b", "/c", "d"}}}, "/c/d"},
    };
    // The answers must not depend on who asks: an own page and both spellings of the gateway's
    // address get the same ones.
    for (const char* url : {OWN, GATEWAY, "http://localhost:28789/"})
        for (const auto& c : cases)
            EXPECT_EQ(ok(c.op, c.args, url), c.answer) << c.op << " from " << url;
    EXPECT_EQ(ok("window.title", Json::object(), OWN, "quorvane-chat"), "Quorvane");
    // The monitor is 1920 wide, which is why the point at x 5000 in the table finds none.
    EXPECT_EQ(ok("window.available_monitors")[0]["size"], (OrderedJson {{"width", 1920}, {"height", 1080}}));

    auto resolved = ok("path.resolve_directory", {{"directory", "app_data"}, {"path", "logs"}});
    // The home is temporary, so the expected path is computed from the program's identifier
    // instead of being written out.
    EXPECT_EQ(resolved, (*data_dir_for(qv::shell_config::IDENTIFIER) / "logs").string());
    auto bad = call("path.resolve_directory", {{"directory", "nowhere"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown path: no directory named nowhere");

    // The same family's other operations and the chat window's gateway pages get nothing.
    EXPECT_EQ(call("window.set_title", {{"title", "x"}}).error(), "Command window.set_title not allowed by ACL");
    // Page and window are judged together: this URL is accepted in "main", and this window is
    // accepted with an own page, but the pair is refused.
    EXPECT_EQ(call("window.title", Json::object(), GATEWAY, "quorvane-chat").error(), "Command window.title not allowed by ACL");
    // One port away from the gateway the page is a stranger, even in the main window.
    EXPECT_EQ(call("window.title", Json::object(), "http://127.0.0.1:28790/").error(), "Command window.title not allowed by ACL");
    // Arguments are decoded with the dispatcher's texts.
    EXPECT_EQ(call("path.join", {{"paths", "a"}}).error(), "invalid args `paths` for command `path.join`: invalid type: string \"a\", expected a sequence");
}

TEST_F(ShellOperations, MaximiseToggleEventsAndListeners)
{
    // Gives access to the window object itself, so the toggle can be checked without trusting
    // window.is_maximized alone.
    auto main = std::dynamic_pointer_cast<HeadlessWindow>(m_shell.window("main"));
    ok("window.internal_toggle_maximize", Json::object(), GATEWAY);
    EXPECT_TRUE(main->maximised());
    EXPECT_EQ(ok("window.is_maximized"), true);
    ok("window.internal_toggle_maximize");
    EXPECT_FALSE(main->maximised());

    // The id has to be passed back to event.unlisten, so it is checked to be a plain unsigned
    // number.
    auto id = ok("event.listen", {{"event", "qv:module-installed"}}, GATEWAY);
    EXPECT_TRUE(id.is_number_unsigned());
    ok("event.unlisten", {{"event", "qv:module-installed"}, {"eventId", id}}, GATEWAY);
    ok("event.emit", {{"event", "qv:hello"}, {"payload", {{"n", 1}}}});
    ok("event.emit_to", {{"target", "quorvane-chat"}, {"event", "qv:only-chat"}});
    auto events = m_shell.events();
    // Listening and unlistening leave no record, so the two sends are all there is, in call order.
    // The second has no payload and is accepted all the same.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload, (Json {{"n", 1}}));
    EXPECT_EQ(events[1].target, "quorvane-chat");
    EXPECT_EQ(call("event.emit_to", {{"target", "nowhere"}, {"event", "x"}}).error(), "no window labelled nowhere");
}

TEST_F(ShellOperations, ImagesMenusTraysAndTheirResourceIds)
{
    // One pixel is four bytes. A 1 x 1 image needs 1 x 1 x 4 = 4 and fits; the 2 x 1 claim further
    // down needs 8 and is refused.
    const std::vector<int> red_pixel = {255, 0, 0, 255};
    auto image = ok("image.new", {{"rgba", red_pixel}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(ok("image.size", {{"rid", image}}), (OrderedJson {{"width", 1}, {"height", 1}}));
    EXPECT_EQ(ok("image.rgba", {{"rid", image}}), OrderedJson(red_pixel));
    EXPECT_EQ(call("image.new", {{"rgba", red_pixel}, {"width", 2}, {"height", 1}}).error(),
              "the RGBA data holds 4 bytes, not 2 x 1 x 4");

    // A 1 x 1 PNG, decoded by the system's image loader.
    const std::vector<int> png = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
                                  0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                  0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
                                  0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The file holds the same red pixel, so the decoded bytes can be compared with known values.
    auto decoded = ok("image.from_bytes", {{"bytes", png}});
    EXPECT_EQ(ok("image.rgba", {{"rid", decoded}}), OrderedJson(std::vector<int> {255, 0, 0, 255}));
    auto path = m_home.path() / "pixel.png";
    {
        std::ofstream out(path, std::ios::binary);
        for (int b : png)
            out.put(static_cast<char>(b));
    }
    auto from_file = ok("image.from_path", {{"path", path.string()}});
    EXPECT_EQ(ok("image.size", {{"rid", from_file}}), (OrderedJson {{"width", 1}, {"height", 1}}));
    EXPECT_FALSE(call("image.from_bytes", {{"bytes", {1, 2, 3}}}));
    // Closing ends the id: a later use fails by naming it, and does not reach some other resource.
    ok("resources.close", {{"rid", image}});
    EXPECT_EQ(call("image.size", {{"rid", image}}).error(), fmt::format("resource id {} is invalid", image.get<uint32_t>()));

    // menu.new answers an object with the id under "rid", unlike image.new, which answers the bare
    // id.
    auto menu = ok("menu.new", {{"kind", "menu"}});
    auto open = ok("menu.new", {{"kind", "item"}, {"id", "open"}, {"text", "Open"}});
    auto check = ok("menu.new", {{"kind", "check"}, {"id", "pin"}, {"text", "Pin"}});
    ok("menu.append", {{"rid", menu["rid"]}, {"items", {open["rid"], check["rid"]}}});
    auto sep = ok("menu.new", {{"kind", "separator"}});
    // Takes one id where menu.append was given a list. Position 1 puts the separator between the
    // two items: open, separator, pin.
    ok("menu.insert", {{"rid", menu["rid"]}, {"items", sep["rid"]}, {"position", 1}});
    auto items = ok("menu.items", {{"rid", menu["rid"]}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1]["kind"], "separator");
    EXPECT_EQ(ok("menu.get", {{"rid", menu["rid"]}, {"id", "pin"}})["rid"], check["rid"]);
    ok("menu.set_checked", {{"rid", check["rid"]}, {"checked", true}});
    EXPECT_EQ(ok("menu.is_checked", {{"rid", check["rid"]}}), true);
    // "open" was made as a plain item, so it has no check mark to set.
    EXPECT_EQ(call("menu.set_checked", {{"rid", open["rid"]}, {"checked", true}}).error(), "only a check item can be checked");
    // The items are changed through their own ids after they joined the menu, and the popup below
    // has to show the changes. The menu therefore has to refer to its items and not keep copies
    // from the time of the append.
    ok("menu.set_text", {{"rid", open["rid"]}, {"text", "Open…"}});
    ok("menu.set_enabled", {{"rid", open["rid"]}, {"enabled", false}});
    // Answers the item it took out, and leaves open and pin at 0 and 1 for the checks on the
    // popup.
    EXPECT_EQ(ok("menu.remove_at", {{"rid", menu["rid"]}, {"position", 1}})["rid"], sep["rid"]);
    ok("menu.popup", {{"rid", menu["rid"]}}, GATEWAY);
    auto shown = std::dynamic_pointer_cast<HeadlessWindow>(m_shell.window("main"))->menus_shown();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].items.size(), 2u);
    EXPECT_EQ(shown[0].items[0].text, "Open…");
    EXPECT_FALSE(shown[0].items[0].enabled);
    EXPECT_TRUE(shown[0].items[1].checked);
    // Answers the menu that was set before: nothing the first time, and this same menu the second
    // time. The order of the two lines matters.
    EXPECT_EQ(ok("menu.set_as_app_menu", {{"rid", menu["rid"]}}), OrderedJson(nullptr));
    EXPECT_EQ(ok("menu.set_as_app_menu", {{"rid", menu["rid"]}})["rid"], menu["rid"]);
    EXPECT_EQ(ok("menu.create_default")["kind"], "menu");

    // tray.new answers an object, while tray.get_by_id answers the bare id. An unknown tray id
    // gives null and not an error, as the lookup after the removal shows.
    auto tray = ok("tray.new", {{"id", "main-tray"}, {"tooltip", "Quorvane"}});
    EXPECT_EQ(ok("tray.get_by_id", {{"id", "main-tray"}}), tray["rid"]);
    ok("tray.set_visible", {{"rid", tray["rid"]}, {"visible", false}});
    EXPECT_EQ(ok("tray.remove_by_id", {{"id", "main-tray"}}), true);
    EXPECT_EQ(ok("tray.get_by_id", {{"id", "main-tray"}}), OrderedJson(nullptr));
}

// What a page names as an image cannot hold the lane or the memory: a pipe is refused at once
// while other calls go on, and files or pictures past the bounds are refused.
TEST_F(ShellOperations, ImagesFromPipesDevicesHugeFilesAndBombsAreRefused)
{
    using namespace std::chrono_literals;
    const auto fifo = m_home.path() / "pipe.png";
    // Nobody opens the pipe for writing, so an ordinary open for reading would block for good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto held = m_shell.invoke("main", OWN, "image.from_path", {{"path", fifo.string()}});
    auto version = m_shell.invoke("main", OWN, "app.version", Json::object());
    // Noted before the pipe is released below; otherwise a version call that had been held up
    // could still finish and look unhindered.
    const bool lane_free = version.wait_for(5s) == std::future_status::ready;
    if (held.wait_for(5s) != std::future_status::ready) {
        // A writer lets the held read end, so that the test can.
        int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Without a reader on the pipe the non-blocking open fails at once, so there may be
        // nothing to close. With one, the close gives the reader its end of file.
        if (w >= 0)
            ::close(w);
    }
    EXPECT_TRUE(lane_free) << "a read of a pipe held the other calls";
    auto refused = held.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fifo.string() + ": is a named pipe, not a regular file");

    const auto huge = m_home.path() / "huge.png";
    std::ofstream(huge).close();
    // Grows the empty file to 40 MiB, 41943040 bytes, without writing the contents; that is past
    // the limit of 33554432. The refusal is about size, so the file need not be a real picture.
    std::filesystem::resize_file(huge, 40u << 20);
    const std::filesystem::path bomb = std::string(QV_SOURCE_ROOT) + "/tests/shell/fixtures/blank-5000x5000.png";
    // 5000 x 5000 is 25000000 pixels, above the 16777216 allowed, so the picture is refused for
    // its dimensions and not for the size of its file.
    const std::string too_many_pixels = "the image is too large: 5000 x 5000 pixels (at most 16777216 pixels)";
    const std::pair<std::filesystem::path, std::string> files[] = {
        {"/dev/null", "/dev/null: is a character device, not a regular file"},
        {huge, huge.string() + ": is larger than 33554432 bytes"},
        {bomb, too_many_pixels},
    };
    for (const auto& [path, text] : files) {
        auto got = call("image.from_path", {{"path", path.string()}});
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), text);
    }
    std::vector<int> bytes;
    std::ifstream in(bomb, std::ios::binary);
    // c is an int so that a byte of 255 is not mistaken for EOF.
    for (int c; (c = in.get()) != EOF;)
        bytes.push_back(c);
    // The same picture sent as bytes has to meet the same bound, since this way involves no file
    // checks.
    auto unpacked = call("image.from_bytes", {{"bytes", bytes}});
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error(), too_many_pixels);
}

TEST_F(ShellOperations, ExitAndRestartFromOwnPagesOnly)
{
    for (auto op : {"process.exit", "process.restart"}) {
        // Each refusal has a single cause: here the page is wrong and the window right, and in the
        // next line the other way round.
        EXPECT_EQ(call(op, Json::object(), GATEWAY).error(), fmt::format("Command {} not allowed by ACL", op));
        EXPECT_EQ(call(op, Json::object(), OWN, "quorvane-chat").error(), fmt::format("Command {} not allowed by ACL", op));
    }
    // The refused calls must not have begun an exit. This has to be read before the permitted
    // process.exit below.
    EXPECT_FALSE(m_shell.exit_code());
    ok("process.exit", {{"code", 3}});
    EXPECT_EQ(m_shell.wait_for_exit(std::chrono::seconds(10)), 3);
    EXPECT_FALSE(m_shell.restart_requested());

    // The fixture's shell has already been asked to exit with 3, so the restart needs a shell of
    // its own.
    HeadlessShell other;
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(other.create_window(options));
    ASSERT_TRUE(other.invoke("main", OWN, "process.restart", Json::object()).get());
    // A restart is an exit with code 0 plus the flag; the exit with 3 above left the flag unset.
    EXPECT_EQ(other.wait_for_exit(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(other.restart_requested());
}

TEST_F(ShellOperations, ExecuteStartsOnlyTheLauncherWithAPortAndAnswersItsEnd)
{
    const Json launcher = "binaries/quorvane-launcher";
    ASSERT_TRUE(std::filesystem::exists(Shell::sidecar_path("quorvane-launcher"))) << "the launcher is built beside the tests";
    // A port the expression lets through but the launcher refuses: it starts and ends with 1.
    auto ended = ok("child_process.execute", {{"program", launcher}, {"sidecar", true}, {"args", {"--bind", "0000"}}});
    // A program that starts and then fails is still a successful call: its exit code, signal and
    // error output are the answer. Errors of the call itself are left for programs that may not
    // start.
    EXPECT_EQ(ended["code"], 1);
    EXPECT_EQ(ended["signal"], nullptr);
    EXPECT_NE(ended["stderr"].get<std::string>().find("--gateway-port value is not a valid integer"), std::string::npos)
        << ended.dump();

    struct Refused {
        Json args;
        const char* text;
    };
    // Positions count from 0, so position 1 is the port. "123" is a digit short of the pattern,
    // and a bare string counts as a single argument, which leaves position 1 empty. Without the
    // sidecar flag the launcher's own name is refused just like /bin/sh, and a call with no
    // program fails while its arguments are decoded.
    const Refused refused[] = {
        {{{"program", launcher}, {"sidecar", true}, {"args", {"--gateway-port", "123"}}},
         "scoped command argument at position 1 was found, but failed regex validation ^[0-9]{4,5}$"},
        {{{"program", launcher}, {"sidecar", true}, {"args", "--gateway-port"}}, "scoped command argument at position 1 was not found"},
        {{{"program", launcher}, {"args", {"--gateway-port", "28789"}}},
         "program not allowed on the configured shell scope: binaries/quorvane-launcher"},
        {{{"program", "/bin/sh"}, {"args", {"-c", "touch /tmp/qv-should-not-exist"}}},
         "program not allowed on the configured shell scope: /bin/sh"},
        {{{"sidecar", true}}, "invalid args `program` for command `child_process.execute`: command child_process.execute missing required key program"},
    };
    for (const auto& r : refused) {
        auto got = call("child_process.execute", r.args);
        ASSERT_FALSE(got) << r.args.dump();
        EXPECT_EQ(got.error(), r.text);
    }
    // "0000" satisfies the pattern, so these arguments are within the scope and the two refusals
    // come from the page and the window alone.
    auto args = Json {{"program", launcher}, {"sidecar", true}, {"args", {"--gateway-port", "0000"}}};
    EXPECT_EQ(call("child_process.execute", args, GATEWAY).error(), "Command child_process.execute not allowed by ACL");
    EXPECT_EQ(call("child_process.execute", args, OWN, "quorvane-chat").error(), "Command child_process.execute not allowed by ACL");
}

// A page's options cannot re-point the launcher: its resources come from the program's own
// environment and folder, so a planted `node` never runs.
TEST_F(ShellOperations, ExecuteIgnoresTheCallersEnvironmentAndFolder)
{
    qv::testing::TempDir planted("qv-planted");
    // The planted script writes this file when it runs, so its absence shows that the script was
    // not started.
    const auto marker = planted / "ran";
    {
        std::ofstream node(planted / "node");
        node << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    }
    // The script has to be executable, or its not running would prove nothing.
    std::filesystem::permissions(planted / "node", std::filesystem::perms::owner_all);
    // Gives the planted folder the very file that the launcher reports as missing below, so the
    // two folders can be told apart by the error.
    std::ofstream(planted / "quorvane-gateway.mjs") << "";
    std::ofstream(planted / "package.json") << "{}";
    std::filesystem::create_directory(planted / "node_modules");
    // The program's own resources folder: it holds no gateway, so the launcher ends at once.
    qv::testing::TempDir own("qv-own-resources");
    qv::env::set(qv::RESOURCES_DIR_ENV, own.path().string());

    const Json launcher = "binaries/quorvane-launcher";
    // Two ways to point at the planted folder: by its full path, and as "." with the working
    // directory moved there.
    const Json options[] = {
        {{"env", {{qv::RESOURCES_DIR_ENV, planted.path().string()}}}},
        {{"env", {{qv::RESOURCES_DIR_ENV, "."}}}, {"cwd", planted.path().string()}},
    };
    for (const auto& o : options) {
        auto ended = ok("child_process.execute",
                        {{"program", launcher}, {"sidecar", true}, {"args", {"--gateway-port", "45998"}}, {"options", o}});
        EXPECT_FALSE(std::filesystem::exists(marker)) << o.dump();
        EXPECT_NE(ended["code"], 0) << ended.dump();
        // The planted folder has this file and the program's own does not, so the message shows
        // which of the two the launcher looked in.
        EXPECT_NE(ended["stderr"].get<std::string>().find("bundle is missing required resource: quorvane-gateway.mjs"), std::string::npos)
            << ended.dump();
    }
    // The variable was set for the whole process, and later tests would otherwise still see the
    // folder chosen here.
    qv::env::reset_for_tests();
}

// The shell answers every operation that the access table grants, the updater's included, and
// takes no name that is not in its operation table.
TEST(ShellOperationTable, EveryGrantedOperationIsAnsweredAndNoOtherNameIsTaken)
{
    HeadlessShell shell;
    // The updater adds its operations from outside the shell, so this has to come before the loop
    // that looks for them.
    qv::updater::add_operations(shell);
    for (auto op : qv::shell_config::shell_operations())
        EXPECT_TRUE(shell.has_operation(op)) << op;
    // Adding has to panic for an unknown name in a known family, for a command that is not a shell
    // operation, for a name in the wrong case and for an empty one.
    for (auto name : {"window.nope", "qv_get_tier", "Window.title", ""})
        EXPECT_THROW(shell.add_operation(name, {}), qv::log::Panic) << name;
}
