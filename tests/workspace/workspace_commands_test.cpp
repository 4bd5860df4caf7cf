// The workspace commands through the program's dispatcher, as the pages call them.

#include <dirent.h>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "application/wiring.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "shell/headless_shell.h"
#include "support/children.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::workspace {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Runs commands through a headless shell and a whole Program. Member order matters: log is built
// from home, and program, declared after shell, is destroyed before the shell it refers to.
class WorkspaceCommands : public ::testing::Test {
protected:
    testing::TempHome home;
    shell::HeadlessShell shell;
    std::unique_ptr<application::Program> program;
    stdfs::path log = home / "xdg-open.log";

    void SetUp() override
    {
        env::unset("QUORVANE_WORKSPACE");
        // PATH is searched from left to right, so an xdg-open in tests/bin is found before the
        // system's. The variable on the next line names the log that opened() reads back.
        env::set("PATH", (testing::source_root() / "tests/bin").string() + ":/usr/bin:/bin");
        env::set("QV_XDG_OPEN_LOG", log.string());
        stdfs::create_directories(home / "Documents");
        ::testing::internal::CaptureStderr();
        // Building the program also installs its command handler on the shell, which is why call()
        // works with no further setup. It comes after the environment is in place.
        program = std::make_unique<application::Program>(shell, std::make_shared<credential_store::MemoryStore>());
        (void)::testing::internal::GetCapturedStderr();
    }
    // Takes the handler out of the shell while the program behind it still exists; the members are
    // destroyed after TearDown.
    void TearDown() override { shell.set_command_handler({}); }

    // Sends a command as the main window on the app's own page and blocks until it is answered. A
    // command that never answers would hang here, so the pipe test below calls invoke itself.
    shell::CommandOutcome call(const std::string& command, Json args = Json::object())
    {
        return shell.invoke("main", shell.app_page_url(), command, std::move(args)).get();
    }
    // Flattens an outcome to one comparable string. A success is compact JSON, so an empty reply
    // reads "null"; a failure starts with "error: ", and a string error is printed without JSON
    // quotes.
    std::string text(const shell::CommandOutcome& o)
    {
        return o ? dump_compact(OrderedJson(*o)) : "error: " + (o.error().is_string() ? o.error().get<std::string>() : o.error().dump());
    }
    // Returns the log's lines. Before the first opener has run there is no log, the stream fails
    // to open and the list is empty, which lets the caller poll.
    std::vector<std::string> opened()
    {
        std::vector<std::string> lines;
        std::ifstream in(log);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
};

TEST_F(WorkspaceCommands, FileBrowserAnswers)
{
    std::ofstream(home / "Documents" / "a.txt") << "hello";
    auto docs = (home / "Documents").string();
    // Compared as text, so the order of the keys is checked as well as their values.
    EXPECT_EQ(text(call("qv_ui_list_dir", { { "path", docs } })),
              fmt::format(R"({{"path":"{0}","entries":[{{"name":"a.txt","path":"{0}/a.txt","kind":"file","size":5}}]}})", docs));
    // A limit of 2 shortens the content to "he", while bytes still tells the full size of 5. In
    // the next call a null limit means the same as leaving it out.
    EXPECT_EQ(text(call("qv_ui_read_file", { { "path", docs + "/a.txt" }, { "maxBytes", 2 } })),
              fmt::format(R"({{"path":"{}/a.txt","content":"he","bytes":5,"truncated":true}})", docs));
    EXPECT_EQ(text(call("qv_ui_read_file", { { "path", docs + "/a.txt" }, { "maxBytes", nullptr } })),
              fmt::format(R"({{"path":"{}/a.txt","content":"hello","bytes":5,"truncated":false}})", docs));
    EXPECT_EQ(text(call("qv_ui_read_file", { { "path", 5 } })),
              "error: invalid args `path` for command `qv_ui_read_file`: invalid type: integer `5`, expected a string");
}

// Every opener runs with the path as its one argument (no shell reads it) and is reaped.
TEST_F(WorkspaceCommands, OpenersTakeOneArgumentAndLeaveNoZombies)
{
    // A shell would split this name at the space and semicolon and run the touch. One log line
    // with the exact name shows that it arrived whole.
    auto odd = home / "Documents" / "a b;$(touch pwned)'\".txt";
    std::ofstream(odd) << "x";
    stdfs::create_directories(home / ".didideza" / "workspace");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(text(call("qv_ui_open_externally", { { "path", odd.string() } })), "null");
    EXPECT_EQ(text(call("qv_open_data_folder")), "null");
    EXPECT_EQ(text(call("qv_ui_open_externally", { { "path", (home / "Documents").string() } })),
              fmt::format("error: \"{}\" is a directory", (home / "Documents").string()));
    // Openers write the log from their own processes, so the lines are polled for up to 200 * 20
    // ms, or four seconds. Six are due: five for the file and one for the data folder. The refused
    // directory adds none.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && opened().size() < 6; ++i)
            std::this_thread::sleep_for(20ms);
        return opened().size() == 6;
    }());
    auto lines = opened();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i], odd.string());
    EXPECT_EQ(lines[5], (home / ".didideza" / "workspace").string());
    EXPECT_FALSE(stdfs::exists("pwned"));
    EXPECT_EQ(testing::zombie_children(), 0);

    // An opener that started but opened nothing is a failure, in words.
    env::set("QV_XDG_OPEN_EXIT", "4");
    // The path is quoted in the message, so the double quote inside the name comes back with a
    // backslash before it, while the single quote stays as it is.
    EXPECT_EQ(text(call("qv_ui_open_externally", { { "path", odd.string() } })),
              fmt::format("error: \"{}\" was not opened: the application could not open it (exit status: 4)",
                          (home / "Documents").string() + "/a b;$(touch pwned)'\\\".txt"));
    EXPECT_EQ(text(call("qv_open_data_folder")), "error: the data folder was not opened: the application could not open it (exit status: 4)");
    env::unset("QV_XDG_OPEN_EXIT");
    EXPECT_EQ(testing::zombie_children(), 0);

    // With no xdg-open to be found, starting the opener itself fails, which is a different error
    // from an opener that ran and returned 4.
    env::set("PATH", "/nonexistent");
    EXPECT_EQ(text(call("qv_ui_open_externally", { { "path", odd.string() } })),
              "error: xdg-open failed: No such file or directory (os error 2)");
    EXPECT_EQ(text(call("qv_open_data_folder")), "error: spawn xdg-open: No such file or directory (os error 2)");
}

TEST_F(WorkspaceCommands, AttachmentsAndMemoryFiles)
{
    auto src = home / "Documents" / "r.pdf";
    std::ofstream(src) << "1234";
    auto staged = call("qv_stage_attachment", { { "args", { { "src_path", src.string() }, { "original_name", "r:1.pdf" } } } });
    ASSERT_TRUE(staged) << text(staged);
    EXPECT_EQ((*staged)["original_name"], "r:1.pdf");
    // The colon is replaced in the name on disk only; the reply keeps the name as the caller gave
    // it.
    EXPECT_TRUE(std::string((*staged)["staged_path"]).ends_with("-r_1.pdf"));
    EXPECT_EQ(text(call("qv_stage_attachment", { { "args", { { "original_name", "x" } } } })),
              "error: invalid args `args` for command `qv_stage_attachment`: missing field `src_path`");
    auto listed = call("qv_list_attachments");
    ASSERT_EQ(listed->size(), 1u);
    // Listing works from the file names in the inbox, so the original colon is gone here and
    // "r_1.pdf" is what remains.
    EXPECT_EQ((*listed)[0]["original_name"], "r_1.pdf");

    auto sent = call("qv_send_attachments_to_chat", { { "userMessage", " note " } });
    ASSERT_TRUE(sent) << text(sent);
    // The message is trimmed from " note " to "note", and the file is named by its staged path,
    // not by its source.
    EXPECT_EQ(sent->get<std::string>(), fmt::format("note\n\nAttached files:\n- `{}` (4 bytes)\n", std::string((*staged)["staged_path"])));
    EXPECT_EQ(text(call("qv_clear_attachments")), "1");
    EXPECT_EQ(text(call("qv_send_attachments_to_chat", { { "userMessage", nullptr } })), "error: no staged attachments to send");

    auto ws = home / ".didideza" / "workspace";
    stdfs::create_directories(ws);
    std::ofstream(ws / "SOUL.md") << "soul";
    EXPECT_EQ(text(call("qv_write_memory_file", { { "path", "SOUL.md" }, { "content", "new soul" } })), "null");
    EXPECT_EQ(text(call("qv_read_memory_file", { { "path", "SOUL.md" } })), "\"new soul\"");
    auto list = call("qv_list_memory_files");
    // Six entries although just SOUL.md was written: the fixed names are listed whether or not
    // their files exist. The 8 bytes below are "new soul".
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ((*list)[3]["size_bytes"], 8);
}

// A pipe or a device is refused at once: staging one never holds the command lane.
TEST_F(WorkspaceCommands, StagingAPipeOrADeviceIsRefusedAtOnce)
{
    // Opening a pipe for reading normally blocks until a writer comes, and this one has none. The
    // type must therefore be found out without such an open.
    auto fifo = home / "Documents" / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<stdfs::path, std::string> cases[] = {
        { fifo, fifo.string() + " is a named pipe, not a regular file" },
        { "/dev/null", "/dev/null is a character device, not a regular file" },
    };
    for (const auto& [path, refusal] : cases) {
        // The future is kept rather than read through call(), so that a blocked command can be
        // noticed after five seconds.
        auto answer = shell.invoke("main", shell.app_page_url(), "qv_stage_attachment", { { "args", { { "src_path", path.string() } } } });
        if (answer.wait_for(5s) != std::future_status::ready) {
            // A writer lets the held call end, so that the test can.
            int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open for writing returns -1 at once when no reader is waiting,
            // so this way out cannot block in turn.
            if (w >= 0)
                ::close(w);
            answer.wait();
            ADD_FAILURE() << "staging " << path << " held the command lane";
        }
        EXPECT_EQ(text(answer.get()), "error: " + refusal);
    }
    EXPECT_EQ(text(call("qv_list_attachments")), "[]");
}

} // namespace
} // namespace qv::workspace
