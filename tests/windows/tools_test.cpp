// quorvane-tools.exe under wine, started as a Windows parent starts it: with an environment
// block of its own (USERPROFILE, LOCALAPPDATA) that reaches it as given. The profile is a
// folder of the test's own under the prefix's temporary folder.
#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path bin_dir() { return qv::proc::current_exe()->parent_path(); }

std::string text(const fs::path& p)
{
    auto u = p.u8string();
    return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

int count_processes(const wchar_t* name)
{
    int n = 0;
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e {};
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap, &e); ok; ok = ::Process32NextW(snap, &e))
        if (::_wcsicmp(e.szExeFile, name) == 0)
            ++n;
    ::CloseHandle(snap);
    return n;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

class WindowsTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("qv-tools-" + std::to_string(::GetCurrentProcessId()) + "-"
                                            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        home = root / "me";
        for (const char* d : { "Documents", "Desktop", "Downloads" })
            fs::create_directories(home / d);
        profile = { { "USERPROFILE", text(home) } };
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // The tool with `params`; LOCALAPPDATA only when `extra` gives it, USERPROFILE unless `unset`.
    Ran tool(const std::string& name, const std::string& params, std::map<std::string, std::string> extra = {},
             std::vector<std::string> unset = {})
    {
        std::map<std::string, std::string> over = profile;
        over.insert(extra.begin(), extra.end());
        std::vector<std::string> removed = unset;
        if (!over.contains("LOCALAPPDATA"))
            removed.push_back("LOCALAPPDATA");
        for (const auto& u : unset)
            over.erase(u);
        qv::proc::SpawnOptions o;
        o.program = text(bin_dir() / "quorvane-tools.exe");
        o.args = { name, params };
        o.env = qv::env::child_environment(over, removed);
        auto run = qv::proc::run_capture(std::move(o), 60s);
        EXPECT_TRUE(run) << (run ? "" : run.error().message);
        if (!run)
            return {};
        EXPECT_FALSE(run->timed_out);
        // The banner line comes first on standard error.
        std::string err = run->stderr_text;
        EXPECT_TRUE(err.starts_with("[quorvane-tools] quorvane-tools v")) << err;
        err.erase(0, err.find('\n') + 1);
        return { run->status.code.value_or(-1), run->stdout_text, err };
    }

    static std::string json_text(const std::string& s)
    {
        std::string out = "\"";
        for (char c : s) {
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

    fs::path root, home;
    std::map<std::string, std::string> profile;
};

TEST_F(WindowsTools, WorkspaceRootWithAndWithoutLocalAppData)
{
    fs::path default_ws = home / "AppData" / "Local" / "quorvane" / "workspace" / "a.txt";
    auto w = tool("write_file", "{\"path\":" + json_text(text(default_ws)) + ",\"content\":\"one\"}");
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, "wrote 3 bytes to " + json_text(text(default_ws)));
    EXPECT_TRUE(fs::exists(default_ws));

    fs::path local = root / "Local";
    fs::path moved_ws = local / "quorvane" / "workspace" / "b.txt";
    std::map<std::string, std::string> with_local { { "LOCALAPPDATA", text(local) } };
    auto moved = tool("write_file", "{\"path\":" + json_text(text(moved_ws)) + ",\"content\":\"two\"}", with_local);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_TRUE(fs::exists(moved_ws));
    // With LOCALAPPDATA given, the profile's own AppData\Local is no root any more.
    auto refused = tool("write_file", "{\"path\":" + json_text(text(default_ws)) + ",\"content\":\"x\"}", with_local);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)"), std::string::npos)
        << refused.err;

    // Without USERPROFILE the home roots are "/\Documents" and the like, which name no folder of
    // a drive: not even a C:\Documents that exists.
    fs::path drive_docs = "C:\\Documents";
    bool made = fs::create_directory(drive_docs);
    auto no_home = tool("write_file", "{\"path\":\"C:\\\\Documents\\\\x.txt\",\"content\":\"x\"}", {}, { "USERPROFILE" });
    EXPECT_EQ(no_home.status, 1);
    EXPECT_FALSE(fs::exists(drive_docs / "x.txt"));
    if (made)
        fs::remove_all(drive_docs);
}

TEST_F(WindowsTools, DrivePathsEitherSlashAndMntPaths)
{
    std::ofstream(home / "Documents" / "x.txt", std::ios::binary) << "hello\n";
    std::string back = text(home / "Documents" / "x.txt");
    std::string forward = back;
    std::replace(forward.begin(), forward.end(), '\\', '/');
    ASSERT_EQ(back.substr(0, 3), "C:\\");
    std::string mnt = "/mnt/c/" + forward.substr(3);
    for (const auto& p : { back, forward, mnt }) {
        auto r = tool("read_file", "{\"path\":" + json_text(p) + "}");
        EXPECT_EQ(r.status, 0) << p << ": " << r.err;
        EXPECT_EQ(r.out, "hello\n") << p;
    }
    auto listed = tool("list_dir", "{\"path\":" + json_text(text(home / "Documents")) + "}");
    EXPECT_EQ(listed.out, "[file] x.txt (6 bytes)");
    // Names outside ASCII go through as UTF-8: the arguments, the path and the listing.
    std::string accented = text(home / "Desktop") + "\\\xc3\xa9t\xc3\xa9.txt";
    EXPECT_EQ(tool("write_file", "{\"path\":" + json_text(accented) + ",\"content\":\"\xe2\x82\xac\"}").status, 0);
    EXPECT_EQ(tool("read_file", "{\"path\":" + json_text(accented) + "}").out, "\xe2\x82\xac");
    EXPECT_EQ(tool("list_dir", "{\"path\":" + json_text(text(home / "Desktop")) + "}").out, "[file] \xc3\xa9t\xc3\xa9.txt (3 bytes)");

    // A Linux path is not absolute here; outside the roots is refused with the path's backslashes doubled.
    auto linux_path = tool("read_file", "{\"path\":\"/home/me/notes.txt\"}");
    EXPECT_EQ(linux_path.status, 1);
    EXPECT_EQ(linux_path.err, "path must be absolute (got \"/home/me/notes.txt\"). Use the full path like "
                              "C:\\Users\\you\\Documents\\file.txt\n");
    auto outside = tool("read_file", "{\"path\":" + json_text(text(home / "secret.txt")) + "}");
    EXPECT_EQ(outside.err, "path " + json_text(text(home / "secret.txt"))
                               + " is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)\n");
    // ".." out of a root that does not exist yet is resolved before the check.
    auto climbed = tool("write_file", "{\"path\":" + json_text(text(home / "Documents" / "new" / ".." / ".." / "x.txt"))
                                          + ",\"content\":\"x\"}");
    EXPECT_EQ(climbed.status, 1) << climbed.out;
    EXPECT_FALSE(fs::exists(home / "x.txt"));

    // Edits and patches go through the same checked paths.
    auto edited = tool("edit_file", "{\"path\":" + json_text(mnt) + ",\"old_text\":\"hello\",\"new_text\":\"bye\"}");
    EXPECT_EQ(edited.status, 0) << edited.err;
    auto patched = tool("apply_patch", "{\"patch\":" + json_text("*** Begin Patch\n*** Update File: " + forward
                                                                  + "\n@@\n-bye\n+patched\n*** End Patch\n")
                                           + "}");
    EXPECT_EQ(patched.status, 0) << patched.err;
    EXPECT_EQ(tool("read_file", "{\"path\":" + json_text(back) + "}").out, "patched\n");
}

TEST_F(WindowsTools, ShellFormQuotingAndTilde)
{
    // A cmd.exe first on PATH that prints the command line it was given.
    fs::path fake = root / "fakecmd";
    fs::create_directories(fake);
    fs::copy_file(bin_dir() / "qv-test-child.exe", fake / "cmd.exe");
    fs::create_directories(home / "Documents" / "My Files");
    std::string dir = text(home / "Documents" / "My Files");
    std::string path = text(fake) + ";" + qv::env::get("PATH").value_or("");
    auto r = tool("bash_run", "{\"command\":" + json_text("dir \"" + dir + "\"") + "}", { { "PATH", path } });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cmd /C \"dir \\\"" + dir + "\\\"\"\n");

    // "~" is USERPROFILE: ~/.ssh lies outside the roots.
    auto tilde = tool("bash_run", "{\"command\":\"type ~/.ssh/id\"}");
    EXPECT_EQ(tilde.status, 1);
    EXPECT_TRUE(tilde.err.starts_with("bash_run: command contains path " + json_text(text(home) + "/.ssh/id")
                                      + " which is outside allowed paths."))
        << tilde.err;
}

TEST_F(WindowsTools, ExitCodes)
{
    auto three = tool("bash_run", "{\"command\":\"exit 3\"}");
    EXPECT_EQ(three.status, 1);
    EXPECT_EQ(three.err, "bash_run: command exited with code 3\n\n");
    // A crash's status, above 2147483647, is reported as a negative number.
    fs::copy_file(bin_dir() / "qv-test-child.exe", home / "Documents" / "child.exe");
    auto crash = tool("bash_run", "{\"command\":" + json_text(text(home / "Documents" / "child.exe") + " exit 3221225477") + "}");
    EXPECT_EQ(crash.status, 1);
    EXPECT_EQ(crash.err, "bash_run: command exited with code -1073741819\n\n");
    auto ok = tool("bash_run", "{\"command\":\"echo out& echo err 1>&2\"}");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "out\r\n\n--- stderr ---\nerr \r\n");
}

TEST_F(WindowsTools, TimeOutEndsTheTreeAndLeavesNothingBehind)
{
    // Once with the system's taskkill (wine's refuses /T), once with one that only notes its
    // arguments and fails: either way the job kill after it ends ping.
    fs::path fake = root / "faketaskkill";
    fs::create_directories(fake);
    fs::copy_file(bin_dir() / "qv-test-child.exe", fake / "taskkill.exe");
    fs::path log = root / "taskkill.log";
    std::map<std::string, std::string> failing { { "PATH", text(fake) + ";" + qv::env::get("PATH").value_or("") },
                                                 { "QV_TEST_TASKKILL_LOG", text(log) } };
    for (const auto& extra : { std::map<std::string, std::string> {}, failing }) {
        int before = count_processes(L"ping.exe");
        // Wine's ping has no -t; -n 1000 runs as long.
        auto r = tool("bash_run", "{\"command\":\"echo started& ping -n 1000 127.0.0.1\",\"timeout_ms\":1500}", extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("bash_run: command exceeded its 1500ms timeout and was terminated (ran ")) << r.err;
        EXPECT_NE(r.err.find("The process tree was killed."), std::string::npos);
        // What came before the kill is kept (ping's own output waits in its buffer and goes with it).
        EXPECT_NE(r.err.find("Output captured before termination:\nstarted"), std::string::npos) << r.err;
        for (int i = 0; i < 50 && count_processes(L"ping.exe") > before; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(count_processes(L"ping.exe"), before);
    }
    std::ifstream in(log, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    std::wstring line(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
    EXPECT_TRUE(line.starts_with(L"taskkill /F /T /PID ")) << raw;
    EXPECT_GT(std::wcstoul(line.c_str() + 20, nullptr, 10), 0ul);
}

} // namespace
