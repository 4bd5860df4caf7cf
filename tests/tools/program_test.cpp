// Drives the built quorvane-tools on its command line.

#include <filesystem>
#include <new>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/env.h"
#include "core/json.h"
#include "local/entry.h"
#include "local/tool_name.h"
#include "proc/deadline.h"
#include "proc/sandbox.h"
#include "support/paths.h"
#include "support/temp_home.h"
#include "tool_test_util.h"
#include "support/skip.h"

namespace fs = std::filesystem;
using tools::testing::get;
using tools::testing::put;

namespace {

const std::string BANNER = "[quorvane-tools] quorvane-tools v1.2.0-di57.44 (build 2026-11-23-1600 UTC)\n";
const std::string VALID = "[ReadFile, WriteFile, EditFile, ListDir, BashRun, ApplyPatch, RememberFact, QvWebFetch]";

struct Ran {
    int status = -1;
    std::string out, err;
};

class Program : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    fs::path input = home / "stdin.bin";

    // `redirect` is shell text put after the program's arguments (">&-", "| true").
    Ran run(std::vector<std::string> args, const std::string& stdin_data = "", const std::string& redirect = "")
    {
        put(input, stdin_data);
        std::string script = "(\"$0\" \"$@\" < '" + input.string() + "' " + redirect + "; echo $? > '"
            + (home / "status").string() + "')";
        if (redirect.starts_with("|"))
            script = "(\"$0\" \"$@\" < '" + input.string() + "'; echo $? > '" + (home / "status").string() + "') "
                + redirect;
        std::vector<std::string> sh_args { "-c", script, qv::testing::program("quorvane-tools").string() };
        sh_args.insert(sh_args.end(), args.begin(), args.end());
        auto outcome = tools::proc::run_with_deadline(tools::proc::Command { "sh", sh_args },
                                                      tools::proc::RunLimits { 30000, 1 << 24, 1 << 24 });
        auto& e = std::get<tools::proc::Exited>(outcome);
        return Ran { std::stoi(get(home / "status")), e.stdout_text, e.stderr_text };
    }
};

TEST_F(Program, UsageAndNames)
{
    Ran none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, BANNER + "usage: quorvane-tools <tool_name> [params_json_or_-]\n  pass params as argv[2] OR pass "
                                 "\"-\" to read JSON params from stdin\n  valid tool names: " + VALID + "\n");
    for (std::string name : { "ReadFile", "READ_FILE", " read_file", "read_file ", "" }) {
        Ran r = run({ name, "{}" });
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, BANNER + "unknown tool: " + name + " (valid: " + VALID + ")\n");
    }
    Ran bad_utf8 = run({ "\xff", "{}" });
    EXPECT_EQ(bad_utf8.status, 1);
    EXPECT_EQ(bad_utf8.err, BANNER + "unknown tool: \ufffd (valid: " + VALID + ")\n");
}

TEST_F(Program, ParameterSources)
{
    fs::path f = home / "Documents/a.txt";
    put(f, "content");
    std::string params = "{\"path\":\"" + f.string() + "\"}";
    for (const auto& args : std::vector<std::vector<std::string>> { { "read_file" }, { "read_file", "-" } }) {
        Ran r = run(args, params);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "content");
        EXPECT_EQ(r.err, BANNER);
    }
    Ran argv = run({ "read_file", params, "ignored", "{" });
    EXPECT_EQ(argv.out, "content");

    struct Case {
        std::vector<std::string> args;
        std::string stdin_data, err_prefix;
    } failures[] = {
        { { "read_file", "" }, params, "argv[2] is not valid JSON: " },
        { { "read_file", "{\"path\":\"/x\"} trailing" }, "", "argv[2] is not valid JSON: " },
        { { "read_file", "-" }, "not json", "stdin is not valid JSON: " },
        { { "read_file" }, "", "stdin is not valid JSON: " },
        { { "read_file", "-" }, "{\"path\":\"\xff\"}", "could not read stdin: stream did not contain valid UTF-8\n" },
        { { "read_file", "{}" }, "", "missing required field: path\n" },
    };
    for (const auto& c : failures) {
        Ran r = run(c.args, c.stdin_data);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(BANNER + c.err_prefix)) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n"));
    }
    Ran any_json = run({ "remember_fact", "42" });
    EXPECT_EQ(any_json.status, 0);
    EXPECT_EQ(any_json.out, "remember_fact: stored locally (not yet synced to VORA)");
}

TEST_F(Program, OutputEdges)
{
    fs::path empty = home / "Documents/empty.txt";
    put(empty, "");
    Ran r = run({ "read_file", "{\"path\":\"" + empty.string() + "\"}" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // Standard output closed, or a reader that has gone away: still a success.
    EXPECT_EQ(run({ "remember_fact", "{}" }, "", ">&-").status, 0);
    EXPECT_EQ(run({ "bash_run", "{\"command\":\"head -c 300000 /dev/zero\"}" }, "", "| true").status, 0);
    EXPECT_EQ(run({ "bash_run", "{\"command\":\"echo hi\"}" }, "", ">&-").status, 0);
}

// A named pipe made inside a root (as a command could) is refused at once by every tool
// that reads or writes a file, and a file too large to change is refused without reading it:
// the program answers an error line, neither hanging nor aborting.
TEST_F(Program, FileToolsNeitherHangNorAbort)
{
    fs::path fifo = home / "Documents/pipe";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string p = fifo.string();
    const std::string kind = ": is a named pipe, not a regular file\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        { { "read_file", "{\"path\":\"" + p + "\"}" }, "read_file: cannot read \"" + p + "\"" + kind },
        { { "edit_file", "{\"path\":\"" + p + "\",\"old_text\":\"a\",\"new_text\":\"b\"}" },
          "edit_file: cannot read \"" + p + "\"" + kind },
        { { "write_file", "{\"path\":\"" + p + "\",\"content\":\"a\"}" },
          "write_file: cannot write to \"" + p + "\"" + kind },
        { { "apply_patch", qv::dump_compact(qv::Json { { "patch", "*** Update File: " + p + "\n@@\n-a\n+b\n" } }) },
          "apply_patch: cannot read \"" + p + "\"" + kind },
    };
    for (const auto& c : cases) {
        Ran r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, BANNER + c.err);
    }
    fs::path huge = home / "Documents/huge.txt";
    put(huge, "x\n");
    fs::resize_file(huge, uintmax_t(3) << 30);
    Ran r = run({ "edit_file", "{\"path\":\"" + huge.string() + "\",\"old_text\":\"x\",\"new_text\":\"y\"}" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              BANNER + "edit_file: file \"" + huge.string() + "\" is 3221225472 bytes, exceeds max_bytes=1048576\n");
    fs::remove(huge);
}

// Whatever a tool throws becomes the program's error answer.
TEST(Entry, AnExceptionBecomesAnErrorLine)
{
    std::string out, err;
    tools::local::EntryIo io {
        []() -> qv::Result<std::string> { throw std::bad_alloc(); },
        [&](std::string_view s) { out += s; },
        [&](std::string_view s) { err += s; },
    };
    EXPECT_EQ(tools::local::run_entry({ "read_file" }, io), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, BANNER + "read_file: internal error: std::bad_alloc\n");
}

TEST_F(Program, ToolsEndToEnd)
{
    fs::path f = home / "Documents/notes/n.txt";
    Ran w = run({ "write_file", "-" }, "{\"path\":\"" + f.string() + "\",\"content\":\"a\\nb\\n\"}");
    EXPECT_EQ(w.out, "wrote 4 bytes to \"" + f.string() + "\"");
    Ran p = run({ "apply_patch", "-" },
                qv::dump_compact(qv::Json { { "patch", "*** Update File: " + f.string() + "\n@@\n a\n-b\n+B\n" } }));
    EXPECT_EQ(p.out, "apply_patch: applied");
    EXPECT_EQ(get(f), "a\nB\n");
    Ran b = run({ "bash_run", "{\"command\":\"cat notes/n.txt; exit 5\",\"cwd\":\"" + (home / "Documents").string() + "\"}" });
    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(b.err, BANNER + "bash_run: command exited with code 5\na\nB\n\n");
    Ran g = run({ "qv_web_fetch", "{\"url\":\"http://0x7f000001/\"}" });
    EXPECT_EQ(g.status, 1);
    EXPECT_TRUE(g.err.starts_with(BANNER + "qv_web_fetch: blocked destination 127.0.0.1 (loopback)."));
}

// A command cannot read the tool executor's environment (its parent), ours (its grandparent),
// nor the user's files outside the roots, even where the path-word check does not see a path.
TEST_F(Program, CommandsAreSandboxed)
{
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "Documents");
    put(home / ".quorvane/token.txt", "secret-in-file");
    auto env = qv::env::child_environment(
        { { "HOME", home.path().string() }, { "TMPDIR", (home / "tmp").string() }, { "VORA_API_KEY", "secret-in-env" } });
    auto bash = [&](const std::string& command) {
        tools::proc::Command cmd { qv::testing::program("quorvane-tools").string(),
                                   { "bash_run", qv::dump_compact(qv::Json { { "command", command } }) } };
        cmd.env = env;
        auto outcome = tools::proc::run_with_deadline(cmd, tools::proc::RunLimits { 30000, 1 << 20, 1 << 20 });
        auto& e = std::get<tools::proc::Exited>(outcome);
        return Ran { e.code.value_or(-1), e.stdout_text, e.stderr_text };
    };
    if (tools::proc::landlock_abi() == 0) {
        EXPECT_NE(bash("true").err.find("commands run without the file-system sandbox"), std::string::npos);
        QV_SKIP() << "this kernel has no Landlock: commands run without the sandbox";
    }
    std::string probe = "if cat {} >/dev/null 2>&1; then echo read; else echo denied; fi";
    struct Case {
        std::string command, out;
    } cases[] = {
        { fmt::format(fmt::runtime(probe), "/proc/$PPID/environ"), "denied\n" },
        { fmt::format(fmt::runtime(probe), fmt::format("/proc/{}/environ", ::getpid())), "denied\n" },
        { fmt::format(fmt::runtime(probe), "$HOME/.quorvane/token.txt"), "denied\n" },
        { "ls $HOME >/dev/null 2>&1 || echo denied", "denied\n" },
        { "(echo w > $HOME/.quorvane/new) 2>/dev/null || echo denied", "denied\n" },
        // What commands need still works.
        { "echo a > $HOME/Documents/w.txt && cat $HOME/Documents/w.txt", "a\n" },
        { "echo b > $TMPDIR/w.txt && cat $TMPDIR/w.txt >/dev/null && head -c 1 /etc/passwd | wc -c", "1\n" },
    };
    for (const auto& c : cases) {
        Ran r = bash(c.command);
        EXPECT_EQ(r.out, c.out) << c.command << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << c.command;
    }
    if (tools::proc::landlock_guards_unix_sockets()) {
        // A named socket outside the roots, as the session bus (and the keyring behind it) is.
        fs::create_directories(home / "run");
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::string sock = (home / "run/s.sock").string();
        ASSERT_LT(sock.size(), sizeof addr.sun_path);
        sock.copy(addr.sun_path, sock.size());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        std::string connect = "cd . && python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "
            "$HOME/run/s.sock 2>/dev/null && echo connected || echo denied";
        EXPECT_EQ(bash(connect).out, "denied\n");
        ::close(listener);
    }
    EXPECT_EQ(get(home / ".quorvane/token.txt"), "secret-in-file");
    EXPECT_FALSE(fs::exists(home / ".quorvane/new"));
}

// The fetch runs in quorvane-web-fetch; its answers come back unchanged.
TEST_F(Program, WebFetchThroughItsOwnProgram)
{
    httplib::Server server;
    server.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto fetch = [&](const std::string& url) {
        tools::proc::Command cmd { qv::testing::program("quorvane-tools").string(),
                                   { "qv_web_fetch", qv::dump_compact(qv::Json { { "url", url } }) } };
        cmd.env = qv::env::child_environment({ { "QV_WEB_FETCH_ALLOW_PRIVATE", "1" } });
        auto e = std::get<tools::proc::Exited>(tools::proc::run_with_deadline(cmd, { 30000, 1 << 20, 1 << 20 }));
        return Ran { e.code.value_or(-1), e.stdout_text, e.stderr_text };
    };
    Ran ok = fetch(base + "/text");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "HTTP 200\nContent-Type: text/plain\n\nhello");
    EXPECT_EQ(ok.err, BANNER);
    Ran missing = fetch(base + "/none");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, BANNER + "qv_web_fetch: HTTP 404 for " + base + "/none (Not Found)\n");
    server.stop();
    thread.join();
}

} // namespace
