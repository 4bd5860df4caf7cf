// Drives the qv-dispatch program on its command line and standard input.

#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "commands/commands.h"
#include "dispatch/command_names.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv {
namespace {

// What one finished run left behind. The code stays -1 when nothing could be captured or when the
// finished process reports no exit code, so a comparison with 0, 1 or 2 fails in both cases.
struct Run {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end and returns its exit code and both output texts. The program sees
// `home` as its HOME, so two calls with the same folder share their files, which several tests use
// to look at what an earlier run stored.
Run run_driver(std::vector<std::string> args, std::optional<std::string> input, const std::filesystem::path& home,
               std::map<std::string, std::string> extra_env = {})
{
    proc::SpawnOptions options;
    options.program = testing::program("qv-dispatch").string();
    options.args = std::move(args);
    // Set after the caller's extra variables, so a HOME among those is overwritten and no test can
    // point the program at another folder by accident.
    extra_env["HOME"] = home.string();
    options.env = env::child_environment(extra_env,
                                         { "XDG_DATA_HOME", "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL",
                                           "QV_PAIRING_BIND" });
    // No input means a null standard input, while an input, even an empty one, means a pipe. The
    // one-call tests pass nullopt and the request-line tests pass text.
    options.stdin_mode = input ? proc::Stdio::Pipe : proc::Stdio::Null;
    // One allowance of 60 seconds covers the whole run, however many request lines the input
    // holds.
    auto output = proc::run_capture(std::move(options), std::chrono::seconds(60), input);
    // A failed start is recorded with EXPECT because ASSERT returns without a value and cannot be
    // used in a function that returns one. The empty Run handed back then fails the caller's own
    // checks as well.
    EXPECT_TRUE(output) << (output ? "" : output.error().message);
    if (!output)
        return {};
    return Run { output->status.code.value_or(-1), output->stdout_text, output->stderr_text };
}

// Parses output line by line. A line that is not JSON fails the test and is left out, so the
// callers' size checks come up short too. For "1\n2\n" the start goes 0, 2, 4 and stops at the
// size, so the last newline adds no empty entry.
std::vector<Json> json_lines(const std::string& text)
{
    std::vector<Json> lines;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // Without a further newline `end` is npos and the length is huge, which substr cuts down
        // to the rest of the text.
        auto line = text.substr(start, end - start);
        auto parsed = parse_json(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed)
            lines.push_back(*parsed);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST(QvDispatch, OneCallOnTheCommandLine)
{
    qv::testing::TempDir home;
    auto ok = run_driver({ "voice_diagnostics", "{}" }, std::nullopt, home.path());
    EXPECT_EQ(ok.code, 0);
    // rfind with position 0 can match only at the very start, so this is a prefix check: the
    // fields after these two may vary from machine to machine.
    EXPECT_EQ(ok.out.rfind(R"({"ok":{"windows_build":"","windows_build_number":0,)", 0), 0u) << ok.out;
    // The exit handler runs for both exit events as the program ends.
    EXPECT_NE(ok.err.find("[quorvane] exit — killing launcher child\n[quorvane] exit — killing launcher child\n"),
              std::string::npos)
        << ok.err;

    // The exit code tells two failures apart. Arguments that are JSON but do not decode give 1 and
    // an "err" line on standard output, while text that is not JSON at all gives 2.
    auto bad = run_driver({ "qv_voice_native_capture", R"({"timeoutMs":"soon"})" }, std::nullopt, home.path());
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, R"({"err":"invalid args `timeoutMs` for command `qv_voice_native_capture`: invalid type: string \"soon\", expected u64"})"
                       "\n");
    EXPECT_EQ(run_driver({ "voice_diagnostics", "{not json" }, std::nullopt, home.path()).code, 2);
}

// Signed out, no task token, and a Secret Service that cannot be reached: the sync says that
// no token is configured, not that a file nobody wrote could not be read.
TEST(QvDispatch, TaskSyncWithoutAnyTokenSaysNoneIsConfigured)
{
    qv::testing::TempDir home;
    auto run = run_driver({ "qv_task_sync", R"({"server":null})" }, std::nullopt, home.path(),
                          { { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent" } });
    // Output that is not JSON turns into a null value, so the next check fails with the raw texts
    // printed instead of an empty result being read.
    auto answer = parse_json(run.out).value_or(Json());
    ASSERT_TRUE(answer.contains("err")) << run.out << run.err;
    EXPECT_EQ(answer["err"]["code"], "sync_failed");
    EXPECT_EQ(answer["err"]["message"],
              "no VORA API token configured. Log in to VORA first, or run `qv_task_login <token>` to set a per-feature token.");
}

TEST(QvDispatch, OneAnswerLinePerRequestLine)
{
    qv::testing::TempDir home;
    auto run = run_driver({}, std::string(R"({"cmd":"voice_open_sound_settings","id":7})"
                                          "\n\n"
                                          R"({"cmd":"qv_no_such_command","args":{}})"
                                          "\n"
                                          "not json\n"
                                          R"({"args":{}})"
                                          "\n"
                                          R"({"cmd":"voice_diagnostics"})"
                                          "\n"),
                          home.path());
    // On standard input a failure is told in its answer and not by the exit code: four of the five
    // answers here are errors and the program still ends with 0.
    EXPECT_EQ(run.code, 0);
    auto lines = json_lines(run.out);
    // Six lines go in and five answers come out, since the blank line gets none. This is an ASSERT
    // because the checks below index into the list.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // The whole object is compared, so the id must come back as it was sent. The next request has
    // no id, and its answer must not have one either.
    EXPECT_EQ(lines[0], Json::parse(R"({"err":"Sound settings are only available on Windows","id":7})"));
    EXPECT_EQ(lines[1], Json::parse(R"({"err":"Command qv_no_such_command not allowed by ACL"})"));
    EXPECT_TRUE(lines[2]["err"].get<std::string>().starts_with("request is not JSON: "));
    EXPECT_TRUE(lines[3].contains("err"));
    EXPECT_EQ(lines[4]["ok"]["windows_build_number"], 0);
}

// The Files page's roots, a listed memory file that is not written yet, and an opener that
// finds nothing to open with, as the program answers them.
TEST(QvDispatch, WorkspaceFilesAsTheProgramAnswersThem)
{
    qv::testing::TempDir home;
    const std::string h = home.path().string();
    for (auto dir : { "/Documents", "/Downloads", "/.didideza/workspace" })
        std::filesystem::create_directories(h + dir);
    std::string input;
    // The order of the calls matters, as one process answers them in turn: the first read finds no
    // file and answers "", the write then creates it, and the second read must return what was
    // written.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>> {
             { "qv_ui_list_allowed_roots", Json::object() },
             { "qv_read_memory_file", { { "path", "SOUL.md" } } },
             { "qv_write_memory_file", { { "path", "SOUL.md" }, { "content", "kind" } } },
             { "qv_read_memory_file", { { "path", "SOUL.md" } } },
             { "qv_open_data_folder", Json::object() },
         })
        input += Json { { "cmd", cmd }, { "args", args } }.dump() + "\n";
    // The tests' own program folder comes first on PATH, so it is searched before the system's
    // folders. The 3 set here returns as the exit status quoted in the last answer.
    auto run = run_driver({}, input, home.path(),
                          { { "PATH", (testing::source_root() / "tests/bin").string() + ":/usr/bin:/bin" }, { "QV_XDG_OPEN_EXIT", "3" } });
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out << run.err;
    EXPECT_EQ(lines[0], Json({ { "ok", { h + "/Documents", h + "/Downloads" } } }));
    EXPECT_EQ(lines[1], Json({ { "ok", "" } }));
    EXPECT_EQ(lines[2], Json({ { "ok", nullptr } }));
    EXPECT_EQ(lines[3], Json({ { "ok", "kind" } }));
    EXPECT_EQ(lines[4], Json({ { "err", "the data folder was not opened: no application to open it was found (exit status: 3)" } }));
}

TEST(QvDispatch, EveryTableNameAnswersAndNoOtherDoes)
{
    qv::testing::TempDir home;
    // Waits out the gateway's whole start-up budget; its own tests cover it.
    const std::set<std::string> slow { "qv_refresh_gateway" };
    std::string input;
    std::vector<std::string> sent;
    for (const auto& name : dispatch::command_name_list()) {
        if (slow.contains(name))
            continue;
        // Holds only the names really queued, in their order, so that sent[i] names the request
        // behind lines[i] even though slow commands are skipped.
        sent.push_back(name);
        input += Json { { "cmd", name }, { "args", Json::object() } }.dump() + "\n";
    }
    // Near misses: other letter case, a trailing space and an unknown name. They show that names
    // are compared exactly, with no folding or trimming.
    for (auto name : { "QV_GET_TIER", "qv_get_tier ", "Vora_Login", "qv_no_such_command" })
        input += Json { { "cmd", name }, { "args", Json::object() } }.dump() + "\n";

    auto run = run_driver({}, input, home.path());
    EXPECT_EQ(run.code, 0);
    auto lines = json_lines(run.out);
    // One answer for each queued name plus the four wrong names, which were added last and so take
    // up the end of the list.
    ASSERT_EQ(lines.size(), sent.size() + 4) << run.err;
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& answer = lines[i];
        ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << sent[i];
        // With empty arguments a command may well fail, and that is fine here. Only the two texts
        // that would mean the name led to no command are ruled out, and an "err" that is an object
        // cannot be either of them.
        if (answer.contains("err") && answer["err"].is_string()) {
            const auto text = answer["err"].get<std::string>();
            EXPECT_NE(text, fmt::format("Command {} not found", sent[i]));
            EXPECT_EQ(text.find("not allowed by ACL"), std::string::npos) << sent[i] << ": " << text;
        }
    }
    // A name that is not exactly a table entry never reaches a command.
    for (size_t i = sent.size(); i < lines.size(); ++i)
        EXPECT_TRUE(lines[i]["err"].get<std::string>().ends_with(" not allowed by ACL")) << lines[i].dump();
}

// A value of each argument type that decodes, and one that does not with the reader's message.
Json good_value(const commands::Argument& arg)
{
    using Type = commands::ArgType;
    switch (arg.type) {
    case Type::Text:
        return "x";
    case Type::Bool:
        return true;
    // 1 lies in the range of both integer types, so they can share it.
    case Type::U64:
    case Type::I64:
        return 1;
    case Type::Uuid:
        return "67e55044-10b1-426f-9247-bb680e5fe0c8";
    case Type::Json:
        return Json::object();
    // Fills in just the required fields, calling itself for each, so a record inside a record is
    // built as well. This ends only as long as no record requires itself.
    case Type::Record: {
        Json record = Json::object();
        for (const auto& field : commands::record_fields(arg.record))
            if (!field.optional)
                record[std::string(field.key)] = good_value(field);
        return record;
    }
    }
    return nullptr;
}

// Gives a value that must be refused together with the reader's exact complaint, or nothing for a
// Json argument, for which there is no wrong value to send. The caller then skips the wrong-value
// request.
std::optional<std::pair<Json, std::string>> bad_value(const commands::Argument& arg)
{
    using Type = commands::ArgType;
    switch (arg.type) {
    case Type::Text:
        return std::pair { Json(5), std::string("invalid type: integer `5`, expected a string") };
    case Type::Bool:
        return std::pair { Json("x"), std::string("invalid type: string \"x\", expected a boolean") };
    // -1 is an integer but out of range, hence "invalid value" and not "invalid type". It would
    // decode as an I64, so that type is given a fraction instead.
    case Type::U64:
        return std::pair { Json(-1), std::string("invalid value: integer `-1`, expected u64") };
    case Type::I64:
        return std::pair { Json(1.5), std::string("invalid type: floating point `1.5`, expected i64") };
    case Type::Uuid:
        return std::pair { Json(5), std::string("invalid type: integer `5`, expected a formatted UUID string") };
    case Type::Record:
        return std::pair { Json("x"), fmt::format("invalid type: string \"x\", expected struct {}", arg.record) };
    case Type::Json:
        break;
    }
    return std::nullopt;
}

// Every argument of every command, built or not, fails with the same texts: each one in turn
// wrong (and, when required, left out) after the ones before it are right. A built arm that
// reads another key, type or order than the table lists shows here.
TEST(QvDispatch, EveryArgumentDecodesAsTheTableLists)
{
    qv::testing::TempHome home;
    std::string input;
    std::vector<std::string> expected;
    // For a required Text `a` followed by an optional Bool `b`, three requests are queued: {} must
    // miss `a`, {"a":5} must refuse `a`, and {"a":"x","b":"x"} must refuse `b`. Each request has
    // one thing wrong, so the expected answer to all of them is a decoding error.
    for (const auto& entry : commands::table()) {
        auto args = commands::arguments(entry);
        Json before = Json::object();
        for (const auto& arg : args) {
            const std::string key(arg.key);
            auto wrapped = [&](const std::string& message) {
                return fmt::format("invalid args `{}` for command `{}`: {}", key, entry.name, message);
            };
            // An optional argument may be absent, so leaving it out gives no error to expect. Its
            // wrong value is still tried below.
            if (!arg.optional) {
                input += Json { { "cmd", entry.name }, { "args", before } }.dump() + "\n";
                expected.push_back(wrapped(fmt::format("command {} missing required key {}", entry.name, key)));
            }
            if (auto bad = bad_value(arg)) {
                // Works on a copy, so the wrong value does not stay in `before` and spoil the
                // requests for later arguments.
                Json sent = before;
                sent[key] = bad->first;
                input += Json { { "cmd", entry.name }, { "args", sent } }.dump() + "\n";
                expected.push_back(wrapped(bad->second));
            }
            // The good value is kept for optional arguments too. Everything ahead of the next
            // argument is then right, and a command that reads its arguments in another order
            // complains about a different key and fails the comparison.
            before[key] = good_value(arg);
        }
    }
    // Keeps the test from passing on an empty or nearly empty table, where there would be little
    // or nothing to compare.
    ASSERT_GT(expected.size(), 100u);

    auto run = run_driver({}, input, home.path());
    EXPECT_EQ(run.code, 0) << run.err;
    auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), expected.size()) << run.err;
    // An answer without "err" counts as null here, so a command that went through shows up as a
    // mismatch and not as an exception.
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].value("err", Json()).dump(), Json(expected[i]).dump()) << lines[i].dump();
}

TEST(QvDispatch, SetupRunsFirstWithTheBannerAndExits)
{
    qv::testing::TempDir home;
    // The ordinary one-call form follows `--setup`, and its answer must still be the first thing
    // on standard output.
    auto run = run_driver({ "--setup", "voice_diagnostics" }, std::nullopt, home.path());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("[quorvane] Quorvane v1.2.0-di57.44 (build 2026-11-23-1612 UTC, install="), std::string::npos)
        << run.err;
    auto banner = run.err.find("[quorvane] Quorvane v");
    auto login = run.err.find("[quorvane] LoginRequired — deferring launcher spawn until vora_login completes");
    auto exit_line = run.err.find("[quorvane] exit — killing launcher child");
    EXPECT_LT(banner, login);
    EXPECT_LT(login, exit_line);
    EXPECT_EQ(run.out.rfind("{\"ok\":{", 0), 0u);
}

// Arrays, objects or both taking turns, `depth` levels around a number.
std::string nested(size_t depth, std::string_view shape)
{
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
        // With "mixed" the even levels are objects and the odd ones arrays, so depth 3 gives
        // {"k":[{"k":1}]}. A shape that is neither "arrays" nor "mixed" gives objects only.
        bool array = shape == "arrays" || (shape == "mixed" && i % 2 == 1);
        open += array ? "[" : "{\"k\":";
        // Put in front of the earlier ones, because the level opened last has to be closed first.
        close.insert(0, array ? "]" : "}");
    }
    return open + "1" + close;
}

TEST(QvDispatch, RequestsNestedDeeperThanTheLimitAreRefusedBeforeAnyCommand)
{
    qv::testing::TempDir home;
    const std::string refused = "nested deeper than 512 levels";
    struct Case {
        size_t depth; // of the whole document the driver reads
        bool accepted;
    };
    // The limit itself and one level to either side of it, so an off-by-one in the count shows in
    // whichever direction it goes.
    const Case cases[] = { { 511, true }, { 512, true }, { 513, false } };

    // On standard input the request object and its args object are two of the levels.
    std::string input;
    std::vector<bool> expected;
    for (const char* shape : { "arrays", "objects", "mixed" })
        for (const auto& c : cases) {
            // The two outer objects use up two levels, so a document of 512 levels needs
            // nested(510) inside and 513 needs nested(511).
            input += R"({"cmd":"voice_diagnostics","args":{"deep":)" + nested(c.depth - 2, shape) + "}}\n";
            expected.push_back(c.accepted);
        }
    // The example that used to end the driver on its stack, and a call after it.
    input += R"({"cmd":"qv_secret_list","args":)" + nested(200000, "arrays") + "}\n";
    expected.push_back(false);
    input += R"({"cmd":"voice_diagnostics"})" "\n";
    // The plain call after the very deep line shows that a refusal ends only its own request and
    // that the program goes on reading.
    expected.push_back(true);
    auto run = run_driver({}, input, home.path());
    EXPECT_EQ(run.code, 0) << run.err;
    auto lines = json_lines(run.out);
    // Three shapes times three depths, and the two lines added after them, make eleven answers.
    ASSERT_EQ(lines.size(), expected.size()) << run.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i]) {
            EXPECT_EQ(lines[i]["ok"]["windows_build_number"], 0) << lines[i].dump().substr(0, 200);
        } else {
            EXPECT_EQ(lines[i], Json({ { "err", "request is not JSON: " + refused } }));
        }
    }

    // On the command line the arguments are the whole document (one argument holds at most
    // 128 KiB, so the deep example is shallower here).
    for (const char* shape : { "arrays", "objects", "mixed" }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", shape, c.depth));
            // Here only the object holding "deep" surrounds the value, so one level is taken off
            // and not two: 512 levels need nested(511).
            auto one = run_driver({ "voice_diagnostics", R"({"deep":)" + nested(c.depth - 1, shape) + "}" }, std::nullopt, home.path());
            if (c.accepted) {
                EXPECT_EQ(one.code, 0) << one.err;
                EXPECT_EQ(one.out.rfind(R"({"ok":{"windows_build":"",)", 0), 0u) << one.out.substr(0, 200);
            } else {
                EXPECT_EQ(one.code, 2);
                // On the command line the refusal goes to standard error and standard output stays
                // empty, unlike a request line, which gets its refusal as an "err" answer.
                EXPECT_EQ(one.out, "");
                EXPECT_NE(one.err.find("qv-dispatch: arguments are not JSON: " + refused + "\n"), std::string::npos) << one.err;
            }
        }
    }
    // 40000 arrays around one digit are 80001 bytes, which fits in one argument. The 200000 levels
    // used on standard input would take 400001.
    auto deep = run_driver({ "qv_secret_list", nested(40000, "arrays") }, std::nullopt, home.path());
    EXPECT_EQ(deep.code, 2);
    EXPECT_NE(deep.err.find(refused), std::string::npos) << deep.err;
}

// Reads the mode with lstat, so a symbolic link is looked at itself and not followed. The mask
// drops the file type and keeps the permission, setuid, setgid and sticky bits. For a missing path
// the test fails and the result is 0.
mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Under umask 000 the folders made on the way to the private data folder are private too,
// and nothing the program creates can be written by others.
TEST(QvDispatch, NothingCreatedUnderAnOpenUmaskIsOpenToOthers)
{
    qv::testing::TempDir home;
    // The umask belongs to the whole process and is inherited by the programs started from it. It
    // is put back right after the two runs, before any check, so that a failing check cannot leave
    // it open for later tests.
    auto old_umask = ::umask(0);
    auto run = run_driver({}, std::string(R"({"cmd":"qv_secret_list"})" "\n"), home.path());
    auto setup = run_driver({ "--setup", "voice_diagnostics" }, std::nullopt, home.path());
    ::umask(old_umask);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(setup.code, 0) << setup.err;
    EXPECT_EQ(json_lines(run.out).at(0), Json({ { "ok", Json::array() } })) << run.out;

    auto data = home / ".local/share/com.brenmoor.quorvane";
    // These must be exactly 0700. With a umask of 0 nothing is taken away from the mode asked for,
    // so the program itself has to ask for the narrow one.
    for (const auto& folder : { home / ".local", home / ".local/share", data, home / ".quorvane" })
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_EQ(mode_of(home / ".quorvane/chat.json"), 0600u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        // On Linux a symbolic link reports mode 0777 whatever it points to, which would fail the
        // check below without meaning anything.
        if (entry.is_symlink())
            continue;
        // 0022 is the write bit of the group and of others. Reading is not ruled out: 0644 passes,
        // while 0664 leaves 0020 and fails.
        EXPECT_EQ(mode_of(entry.path()) & 0022, 0u) << entry.path();
    }
}

// Creates a file, with its folders, whose times lie the given number of seconds from now; a
// negative number means the past. An ASSERT that fails in here leaves only this helper, and the
// calling test goes on.
void write_aged(const std::filesystem::path& p, time_t secs_from_now)
{
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(p, "sk-left-behind"));
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += secs_from_now;
    // utimensat takes the access time first and the modification time second; both get the same
    // value, so it does not matter which one is read.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

TEST(QvDispatch, StartRemovesTheStaleTemporariesOfItsOwnFilesOnly)
{
    qv::testing::TempDir home;
    auto state = home / ".quorvane";
    auto data = home / ".local/share/com.brenmoor.quorvane";
    // The rows marked as removed share three things: a dot, a known file's name, ".tmp-" and the
    // twelve-character ending; the folder that file lives in; and a time in the past, where one
    // minute is enough. Each row to be kept misses at least one of them, so a looser match shows
    // up as a missing file.
    struct Case {
        std::filesystem::path path;
        time_t secs_from_now;
        bool removed;
    } cases[] = {
        { state / ".chat.json.tmp-0123456789ab", -3600, true },
        { state / ".model-seed-marker.json.tmp-0123456789ab", -60, true },
        { state / ".chat.json.bak-1700000000.tmp-0123456789ab", -60, true },
        { data / ".secrets.json.tmp-0123456789ab", -3600, true },
        { state / ".chat.json.tmp-aaaaaaaaaaaa", 3600, false },   // written after the start: a live writer's
        { data / ".secrets.json.tmp-aaaaaaaaaaaa", 3600, false },
        { state / ".notes.json.tmp-0123456789ab", -3600, false }, // not a file of this program's writers
        { state / ".chat.json.tmp-backup", -3600, false },
        { state / "chat.json.tmp", -3600, false },
        { data / ".chat.json.tmp-0123456789ab", -3600, false },   // chat.json does not live there
        { home / ".chat.json.tmp-0123456789ab", -3600, false },
        { data / "tasks/.tasks.json.tmp-0123456789ab", -3600, true },
        { data / "tasks/.sync_state.json.tmp-0123456789ab", -3600, true },
        { data / "tasks/runs/7/.meta.json.tmp-0123456789ab", -3600, true },
        { data / "tasks/runs/7/.result.json.tmp-0123456789ab", -3600, true },
        { data / "pairing/.identity.json.tmp-0123456789ab", -3600, true },
        { data / "workspace/.cursor.json.tmp-0123456789ab", -3600, true },
        { home / ".didideza/workspace/.MEMORY.md.tmp-0123456789ab", -3600, true },
        { home / ".didideza/workspace/memory/.2024-01-01.md.tmp-0123456789ab", -3600, true },
        { data / "tasks/.tasks.json.tmp-aaaaaaaaaaaa", 3600, false },
        { data / "tasks/runs/7/.stdout.log.tmp-0123456789ab", -3600, false },
        { home / ".didideza/workspace/.notes.txt.tmp-0123456789ab", -3600, false },
        { home / ".didideza/workspace/inbox/.a.md.tmp-0123456789ab", -3600, false },
    };
    for (const auto& c : cases)
        write_aged(c.path, c.secs_from_now);
    auto run = run_driver({ "voice_diagnostics", "{}" }, std::nullopt, home.path());
    EXPECT_EQ(run.code, 0) << run.err;
    // Checked in both directions: a leftover that is still there fails, and so does a kept file
    // that has gone.
    for (const auto& c : cases)
        EXPECT_EQ(!std::filesystem::exists(c.path), c.removed) << c.path;
}

// Two programs adding tasks at the same time: every answered add is kept.
TEST(QvDispatch, TwoProgramsAddingTasksKeepEveryTask)
{
    qv::testing::TempDir home;
    // Doubled braces are fmt's way to write a single one, so the first line for "a" reads
    // {"cmd":"qv_task_add","args":{"args":{"name":"a-0","date":"2024-01-01"}}}. The outer "args"
    // holds the arguments by name, and the command's one argument is itself called "args".
    auto adds = [](const std::string& who) {
        std::string input;
        for (int i = 0; i < 50; ++i)
            input += fmt::format(R"({{"cmd":"qv_task_add","args":{{"args":{{"name":"{}-{}","date":"2024-01-01"}}}}}})"
                                 "\n",
                                 who, i);
        return input;
    };
    // Written with its namespace because inside a TEST body plain Run finds the member function of
    // that name in GoogleTest's Test class first.
    qv::Run a, b;
    // run_driver waits for its program to end, so a second thread is needed for the two to
    // overlap. Each thread writes only its own result, and the join comes before `b` is read and
    // before any ASSERT could return with the thread still joinable.
    std::thread other([&] { b = run_driver({}, adds("b"), home.path()); });
    a = run_driver({}, adds("a"), home.path());
    other.join();
    for (const auto* run : { &a, &b }) {
        EXPECT_EQ(run->code, 0) << run->err;
        auto lines = json_lines(run->out);
        ASSERT_EQ(lines.size(), 50u);
        for (const auto& line : lines)
            EXPECT_TRUE(line.contains("ok")) << line;
    }
    // A third program, started after both have ended, so the list comes from what was stored and
    // not from the memory of either writer.
    auto page = run_driver({ "qv_tasks_page", "{}" }, std::nullopt, home.path());
    ASSERT_EQ(page.code, 0) << page.err;
    auto tasks = json_lines(page.out).at(0)["ok"]["tasks"];
    std::set<std::string> names;
    for (const auto& t : tasks)
        names.insert(t["name"].get<std::string>());
    // Fifty different names from each side. The set shows that none was lost, and the count of
    // tasks below shows that none was stored twice.
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(tasks.size(), 100u);
}

// The task folder keeps the umask's narrowing; a FIFO planted at tasks.json is refused at once
// instead of holding the command until someone writes to it.
TEST(QvDispatch, TaskFolderIsPrivateAndAFifoAtTheTaskFileIsRefused)
{
    qv::testing::TempDir home;
    // A umask of 022 alone would leave 0755 of a folder asked for with 0777, so the 0700 checked
    // below must come from the program.
    auto old_umask = ::umask(022);
    auto add = run_driver({ "qv_task_add", R"({"args":{"name":"a","date":"2024-01-01"}})" }, std::nullopt, home.path());
    ::umask(old_umask);
    ASSERT_EQ(add.code, 0) << add.err;
    auto tasks = home / ".local/share/com.brenmoor.quorvane/tasks";
    EXPECT_EQ(mode_of(tasks), 0700u);
    EXPECT_EQ(mode_of(home / ".local"), 0700u);

    // The add above created this file, and mkfifo fails on a name that is taken.
    std::filesystem::remove(tasks / "tasks.json");
    ASSERT_EQ(::mkfifo((tasks / "tasks.json").c_str(), 0666), 0);
    // One call that only lists and one that adds. Opening a FIFO to read normally waits for a
    // writer, so a command that did so would hang until the run's time was up instead of answering
    // with exit code 1.
    const std::pair<const char*, const char*> calls[] = { { "qv_tasks_page", "{}" },
                                                          { "qv_task_add", R"({"args":{"name":"b","date":"2024-01-01"}})" } };
    for (const auto& [cmd, args] : calls) {
        auto run = run_driver({ cmd, args }, std::nullopt, home.path());
        EXPECT_EQ(run.code, 1) << cmd << run.err;
        auto answer = json_lines(run.out);
        ASSERT_EQ(answer.size(), 1u) << cmd;
        EXPECT_NE(answer[0].dump().find("Failed to read"), std::string::npos) << answer[0];
    }
    struct stat st {};
    // The type is looked at again because a write that renames a new file into place would have
    // replaced the FIFO with a regular file.
    ASSERT_EQ(::lstat((tasks / "tasks.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left alone";
}

// The files beside `file` whose names begin with its own and ".bak-".
std::vector<std::filesystem::path> copies_of(const std::filesystem::path& file)
{
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code passed in, a missing folder gives an empty range and not an exception,
    // so the result is simply empty. The order is whatever the directory returns, so only the
    // count or a lone entry can be relied on.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".bak-"))
            out.push_back(entry.path());
    return out;
}

// Takes a view with its own length, so the bytes may include a NUL and are still written to the
// end.
void write_bytes(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(fs::write_file_atomic(file, bytes));
}

// A NUL byte is no end of the text: a file or a request line holding one is refused whole, and
// nothing is rewritten from the part before it.
TEST(QvDispatch, ANulByteDoesNotEndAJsonText)
{
    using namespace std::string_literals;
    qv::testing::TempDir home;
    auto tasks = home / ".local/share/com.brenmoor.quorvane/tasks/tasks.json";
    // The part before the NUL is a complete, valid list with one task, so a reader that stopped
    // there would accept it and an add would then drop the rest. The s suffix makes a std::string,
    // to which the NUL is added as an ordinary character.
    const auto task_file = R"([{"local_id":"n1","name":"before","priority":"low","completed":false,"date":"2024-05-06"}])"s
        + '\0' + R"({"local_id":"n2","name":"after",)";
    write_bytes(tasks, task_file);
    const std::pair<const char*, const char*> task_calls[] = {
        { "qv_tasks_page", "{}" }, { "qv_task_add", R"({"args":{"name":"x","date":"2024-01-01"}})" } };
    for (const auto& [cmd, args] : task_calls) {
        auto run = run_driver({ cmd, args }, std::nullopt, home.path());
        EXPECT_EQ(run.code, 1) << cmd << run.out;
        auto answer = parse_json(run.out).value_or(Json());
        EXPECT_EQ(answer["err"]["code"], "load_failed") << cmd << run.out;
        EXPECT_TRUE(answer["err"]["message"].is_string()
                    && answer["err"]["message"].get<std::string>().starts_with("Failed to parse " + tasks.string()))
            << run.out;
        // Both calls must leave each byte in place, including those after the NUL.
        EXPECT_EQ(fs::read_file(tasks).value(), task_file) << cmd;
    }

    auto chat = home / ".quorvane/chat.json";
    // The NUL comes in the middle, at the very end and before stray text. The s suffix takes the
    // literal's full length, so "123\0"s has four characters; without it the string would end at
    // the NUL. Even with force the file must stay, and no copy is made since nothing is rewritten.
    for (const auto& bytes : { R"({"agents":{"defaults":{"model":"mine"}}})"s + '\0' + R"({"b":2})", "123\0"s, "[1]\0 x"s }) {
        write_bytes(chat, bytes);
        auto run = run_driver({ "qv_set_tier_defaults", R"({"force":true})" }, std::nullopt, home.path());
        EXPECT_EQ(run.out, "{\"ok\":false}\n") << run.err;
        EXPECT_EQ(fs::read_file(chat).value(), bytes);
        EXPECT_TRUE(copies_of(chat).empty());
    }

    // The command before the NUL is not run, the line after it is.
    std::filesystem::remove(tasks);
    // The first line is a whole add request, a NUL and a second request; only the newline ends it.
    // So there are two answers, and the empty list in the second shows that the add was not
    // carried out.
    auto lines = run_driver({}, R"({"cmd":"qv_task_add","args":{"args":{"name":"x","date":"2024-01-01"}}})"s + '\0'
                                    + R"( {"cmd":"qv_task_delete"})" + "\n" + R"({"cmd":"qv_tasks_page"})" + "\n",
                            home.path());
    auto answers = json_lines(lines.out);
    ASSERT_EQ(answers.size(), 2u) << lines.out;
    EXPECT_TRUE(answers[0]["err"].is_string() && answers[0]["err"].get<std::string>().starts_with("request is not JSON: "))
        << answers[0];
    EXPECT_EQ(answers[1]["ok"]["tasks"], Json::array()) << answers[1];
}

// An error that quotes bytes of a file that are not UTF-8 reaches the caller, those bytes
// replaced, instead of the reply writer's complaint about them.
TEST(QvDispatch, AnErrorQuotingBytesThatAreNotUtf8IsTheAnswer)
{
    qv::testing::TempDir home;
    auto tasks = home / ".local/share/com.brenmoor.quorvane/tasks/tasks.json";
    // The second literal is in two pieces because a hex escape takes in all the hex digits that
    // follow it: joined, the 1 would become part of the last escape instead of a character of its
    // own.
    for (const char* bytes : { "[\xef\xbc\x91]", "[\xe2\x82\xac" "1]" }) {
        write_bytes(tasks, bytes);
        auto run = run_driver({ "qv_tasks_page", "{}" }, std::nullopt, home.path());
        EXPECT_EQ(run.code, 1) << run.out;
        auto answer = parse_json(run.out).value_or(Json());
        // Must hold before the lines below, since looking up a key in a string value would throw.
        ASSERT_TRUE(answer["err"].is_object()) << run.out;
        EXPECT_EQ(answer["err"]["code"], "load_failed");
        auto message = answer["err"]["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("Failed to parse " + tasks.string() + ": ")) << message;
        EXPECT_TRUE(message.ends_with(" (and migration also failed)")) << message;
        // These three bytes are the UTF-8 form of U+FFFD, the replacement character, so the bad
        // bytes were replaced and not just dropped.
        EXPECT_NE(message.find("\xef\xbf\xbd"), std::string::npos) << message;
    }
}

// A file that reads as JSON but not as the program's own is rewritten only after its bytes
// are kept beside it, once, and the program says where.
TEST(QvDispatch, ARewriteOfAFileNotReadAsItsOwnKeepsItsBytesFirst)
{
    struct Case {
        const char* name;
        std::string file; // under HOME
        std::string bytes;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "task file of plain values", ".local/share/com.brenmoor.quorvane/tasks/tasks.json", "[1, \"x\"]", { "qv_tasks_page", "{}" } },
        { "task file of the older layout", ".local/share/com.brenmoor.quorvane/tasks/tasks.json",
          R"([{"id":7,"description":"buy milk","extra":true}])", { "qv_task_add", R"({"args":{"name":"x","date":"2024-01-01"}})" } },
        { "chat.json of null", ".quorvane/chat.json", "null", { "qv_set_tier_defaults", "{}" } },
        { "chat.json of an array, forced", ".quorvane/chat.json", "[1,2]", { "qv_set_tier_defaults", R"({"force":true})" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so copies left by one cannot be counted in the next.
        qv::testing::TempDir home;
        auto file = home / c.file;
        write_bytes(file, c.bytes);
        auto run = run_driver(c.args, std::nullopt, home.path());
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_NE(fs::read_file(file).value(), c.bytes);
        auto copies = copies_of(file);
        EXPECT_EQ(copies.size(), 1u) << run.err;
        // Goes on to the next case instead of ending the test, and keeps copies[0] from being read
        // when there is none.
        if (copies.size() != 1)
            continue;
        EXPECT_EQ(fs::read_file(copies[0]).value(), c.bytes);
        EXPECT_NE(run.err.find("[quorvane] kept the previous " + file.filename().string() + " as " + copies[0].string()
                               + " before rewriting it\n"),
                  std::string::npos)
            << run.err;
        // The file is the program's own now: read again, it is left as it is.
        auto now = fs::read_file(file).value();
        bool task_file = c.file.ends_with("tasks.json");
        // The second run is never forced, even where the first one was. A file now in the
        // program's own form must not be copied again, so the count stays at one.
        auto again = run_driver({ task_file ? "qv_tasks_page" : "qv_set_tier_defaults", "{}" }, std::nullopt, home.path());
        EXPECT_EQ(copies_of(file).size(), 1u) << again.err;
        // Only the task list is held to identical bytes on the second run; for chat.json the check
        // is that no further copy appears.
        if (task_file) {
            EXPECT_EQ(fs::read_file(file).value(), now);
        }
    }
}

} // namespace
} // namespace qv
