// The Windows runner under wine: the worker lookup over real files, the credential read from
// the Credential Manager, the ids that must match the Linux build's, and a real
// qv-agent-runner.exe --once tick against the Linux build's fake cloud that starts the real
// qv-agent-worker.exe. Programs are started from here with an environment block of the test's
// own, since wine sets a profile's folders of a program started from Linux by itself.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <wincred.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_client/device_id.h"
#include "agent_client/launch.h"
#include "core/env.h"
#include "core/json.h"
#include "core/resources.h"
#include "core/wide_win32.h"
#include "credential_store/credential_store.h"
#include "runner/credential_stores.h"
#include "runner/runner_options.h"
#include "support/skip.h"
#include "worker/artifact_ids.h"

namespace fs = std::filesystem;
using qv::win32::narrow;
using qv::win32::widen;

namespace {

fs::path temp_root(const std::string& name)
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    fs::path dir = fs::path(std::wstring(buf, n)) / widen("qv-runner-test-" + name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& p, std::string_view text = "x")
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string text(const fs::path& p) { return narrow(p.wstring()); }

fs::path own_dir()
{
    wchar_t buf[32768];
    DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
    return fs::path(std::wstring(buf, n)).parent_path();
}

// Sets the lookup's variables for one case and puts them back afterwards.
struct LookupEnv {
    LookupEnv(std::optional<std::string> worker, std::optional<std::string> path)
    {
        qv::env::unset(qv::RESOURCES_DIR_ENV);
        worker ? qv::env::set("QV_AGENT_WORKER", *worker) : qv::env::unset("QV_AGENT_WORKER");
        path ? qv::env::set("PATH", *path) : qv::env::unset("PATH");
    }
    ~LookupEnv() { qv::env::reset_for_tests(); }
};

TEST(WindowsWorkerLookup, EdgeCases)
{
    fs::path root = temp_root("lookup");
    // A worker in the runner's bin folder, found without any variable.
    touch(root / "a" / "bin" / "qv-agent-worker.exe");
    {
        LookupEnv e(std::nullopt, std::nullopt);
        auto found = qv::agent_client::resolve_worker_path_from(root / "a" / "qv-agent-runner.exe");
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, root / "a" / "bin" / "qv-agent-worker.exe");
    }
    // One in a resources folder two levels above the runner's folder; not listed while absent.
    {
        LookupEnv e(std::nullopt, std::nullopt);
        fs::path runner = root / "r" / "x" / "y" / "qv-agent-runner.exe";
        auto missing = qv::agent_client::resolve_worker_path_from(runner);
        ASSERT_FALSE(missing);
        std::string y = text(root / "r" / "x" / "y");
        EXPECT_EQ(missing.error().message, "could not find the qv-agent-worker.exe worker binary. Looked in: " + y
                      + "\\qv-agent-worker.exe, " + y + "\\bin\\qv-agent-worker.exe, " + y + "\\resources\\qv-agent-worker.exe");
        touch(root / "r" / "resources" / "qv-agent-worker.exe");
        auto found = qv::agent_client::resolve_worker_path_from(runner);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, root / "r" / "resources" / "qv-agent-worker.exe");
    }
    // A worker without the extension beside the runner: only PATH's second search finds it.
    touch(root / "b" / "qv-agent-worker");
    fs::create_directories(root / "empty");
    {
        LookupEnv e(std::nullopt, text(root / "empty"));
        EXPECT_FALSE(qv::agent_client::resolve_worker_path_from(root / "b" / "qv-agent-runner.exe"));
    }
    {
        LookupEnv e(std::nullopt, "\"" + text(root / "empty") + "\";" + text(root / "b"));
        auto found = qv::agent_client::resolve_worker_path_from(root / "b" / "qv-agent-runner.exe");
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found, root / "b" / "qv-agent-worker");
    }
    // QV_AGENT_WORKER naming a folder fails, though a worker lies in the runner's bin folder.
    {
        LookupEnv e(text(root / "a"), std::nullopt);
        auto refused = qv::agent_client::resolve_worker_path_from(root / "a" / "qv-agent-runner.exe");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "QV_AGENT_WORKER is set but does not point to a file: " + text(root / "a"));
    }
}

TEST(WindowsCredential, ReadsTheGenericCredentialOfTheServiceAndUserJwt)
{
    std::wstring target = widen(std::string(qv::agent::runner::CREDENTIAL_SERVICE) + ":jwt");
    ::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    auto store = qv::agent::runner::system_credential_stores().at(0)();
    auto none = store->get(qv::agent::runner::CREDENTIAL_SERVICE, "jwt");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, std::nullopt);

    std::string secret = "  eyJhbGciOiJIUzI1NiJ9.e30.sig \n";
    std::wstring user = L"jwt";
    CREDENTIALW cred {};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(secret.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&cred, 0)) << ::GetLastError();

    auto read = store->get(qv::agent::runner::CREDENTIAL_SERVICE, "jwt");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, secret);
    qv::env::unset("QV_AGENT_RUNNER_JWT");
    qv::env::unset("VORA_JWT");
    auto jwt = qv::agent::runner::resolve_jwt(qv::agent::runner::system_credential_stores());
    qv::env::reset_for_tests();
    ASSERT_TRUE(jwt);
    EXPECT_EQ(*jwt, "eyJhbGciOiJIUzI1NiJ9.e30.sig");
    EXPECT_TRUE(::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0));
}

// Values that the cloud compares or keeps come out as the Linux build's (its known answers).
TEST(WindowsIds, MatchTheLinuxBuild)
{
    EXPECT_EQ(qv::agent_client::hashed_device_id("box", "ann", "/home/ann/.local/share/com.brenmoor.quorvane/tasks"),
              "qv-b2ec0b1f4250110c");
    EXPECT_EQ(qv::agent_client::siphash13_zero_key(std::string(64, 'q')), 0xe83ced5dae107b80ULL);
    EXPECT_EQ(qv::agent::worker::artifact_note_id(std::nullopt, 42), "0677e44f-3d95-59cf-be8c-96fcf5abd5d4");
    EXPECT_EQ(qv::agent::worker::artifact_entry_id(std::nullopt, 42, 7), "04914264-b748-52a5-8620-11078c3bb0e2");
}

struct Ran {
    DWORD status = 0;
    std::string out, err;
};

// Runs a program of the build's bin folder with exactly `env` as its environment, its output in
// files.
Ran run_program(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& env,
                const fs::path& scratch)
{
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    fs::path out_file = scratch / "out.txt", err_file = scratch / "err.txt";
    HANDLE out = ::CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = ::CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    std::wstring line = L"\"" + (own_dir() / widen(name)).wstring() + L"\"";
    for (const auto& a : args)
        line += L" " + widen(a);
    std::wstring block;
    for (const auto& e : env)
        block += widen(e) + L'\0';
    block += L'\0';
    STARTUPINFOW si {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi {};
    Ran ran;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr,
                          &si, &pi)) {
        ran.status = 9999;
    } else {
        ::WaitForSingleObject(pi.hProcess, 120000);
        ::GetExitCodeProcess(pi.hProcess, &ran.status);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    ran.out = slurp(out_file);
    ran.err = slurp(err_file);
    return ran;
}

fs::path roaming()
{
    PWSTR p = nullptr;
    ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &p);
    fs::path out(p);
    ::CoTaskMemFree(p);
    return out;
}

std::vector<qv::Json> requests_in(const fs::path& log)
{
    std::vector<qv::Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (auto j = qv::parse_json(line))
            out.push_back(*j);
    return out;
}

size_t count_path(const std::vector<qv::Json>& requests, const std::string& method, const std::string& path)
{
    size_t n = 0;
    for (const auto& r : requests)
        n += r.value("method", "") == method && r.value("path", "") == path;
    return n;
}

// One tick with the base URL from %APPDATA%\didideza\didideza.json and no base variable: the
// claim goes there, meta.json lands in the roaming folder's run directory with its keys in
// order, and the worker started detached carries the run to its report.
TEST(WindowsRunner, OnceTickStartsTheWorker)
{
    auto cloud = qv::env::get("QV_FAKE_CLOUD_URL");
    auto log_text = qv::env::get("QV_FAKE_CLOUD_REQUESTS");
    if (!cloud || !log_text)
        QV_SKIP() << "no fake cloud: the Linux build's bin/qv-fake-cloud is missing";
    // The cloud writes its log on the Linux side; wine shows the Linux root as Z:.
    fs::path log = fs::path(L"Z:" + widen(*log_text));
    size_t completes_before = count_path(requests_in(log), "POST", "/v1/agent-runs/4242/complete");

    fs::path scratch = temp_root("tick");
    // Not ASCII, so that a path read from the environment in the code page would miss it.
    fs::path appdata = scratch / widen("appdata-\u00e9");
    touch(appdata / "didideza" / "didideza.json",
          qv::Json { { "models", { { "providers", { { "vora", { { "baseUrl", *cloud } } } } } } } }.dump());
    fs::path run = roaming() / "com.brenmoor.quorvane" / "tasks" / "runs" / "4242";
    std::error_code ec;
    fs::remove_all(run, ec);
    touch(run / "meta.json", "{\"run_id\": 1}"); // an earlier attempt's

    std::vector<std::string> env = { "QV_AGENT_RUNNER_JWT=tok-w", "QV_DEVICE_ID=dev-w", "APPDATA=" + text(appdata) };
    for (const char* keep : { "SystemRoot", "windir", "TEMP", "TMP", "USERPROFILE", "PATH" })
        if (auto v = qv::env::get(keep))
            env.push_back(std::string(keep) + "=" + *v);
    auto ran = run_program("qv-agent-runner.exe", { "--once", "--lookahead-minutes", "50000000" }, env, scratch);
    EXPECT_EQ(ran.status, 0u) << ran.err;
    // The C runtime's text mode ends the line the Windows way.
    EXPECT_EQ(ran.out, "launched=1 skipped=0 failed=0\r\n") << ran.err;

    // meta.json replaced the earlier one; the worker may already have taken the token out.
    auto meta = qv::parse_ordered_json(slurp(run / "meta.json"));
    ASSERT_TRUE(meta) << slurp(run / "meta.json");
    std::vector<std::string> keys;
    for (const auto& [k, v] : meta->items())
        if (k != "jwt")
            keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "run_id", "task_id", "task_local_id", "prompt", "model_id", "base_url",
                                                "scheduled_for", "device_id" }));
    EXPECT_EQ((*meta)["run_id"], 4242);
    EXPECT_EQ((*meta)["base_url"], *cloud);
    EXPECT_EQ((*meta)["device_id"], "dev-w");

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (count_path(requests_in(log), "POST", "/v1/agent-runs/4242/complete") <= completes_before
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto requests = requests_in(log);
    ASSERT_GT(count_path(requests, "POST", "/v1/agent-runs/4242/complete"), completes_before) << "the worker never reported";
    const qv::Json* claim = nullptr;
    const qv::Json* complete = nullptr;
    for (const auto& r : requests) {
        if (r.value("path", "") == "/v1/agent-runs/claim")
            claim = &r;
        if (r.value("path", "") == "/v1/agent-runs/4242/complete")
            complete = &r;
    }
    ASSERT_TRUE(claim && complete);
    EXPECT_EQ(qv::parse_json((*claim)["body"].get<std::string>()).value_or(qv::Json())["claimed_by"], "dev-w");
    EXPECT_EQ((*complete)["headers"].value("authorization", ""), "Bearer tok-w");
    auto report = qv::parse_json((*complete)["body"].get<std::string>()).value_or(qv::Json());
    // No companion client is installed here: the worker ran and reports why the run failed.
    EXPECT_EQ(report["status"], "failed") << report.dump();
    EXPECT_EQ(slurp(run / "done"), "failed");
    EXPECT_FALSE(qv::parse_json(slurp(run / "meta.json")).value_or(qv::Json()).contains("jwt"));
}

// The run folder comes as UTF-8 from the wide command line, so a name outside ASCII reaches
// the file: meta.json is read and its fault reported for the right path.
TEST(WindowsWorker, ReadsARunFolderNamedOutsideAscii)
{
    fs::path dir = temp_root("worker") / widen("run-\u00e9\u4e2d");
    touch(dir / "meta.json", "not json");
    std::vector<std::string> env;
    for (const char* keep : { "SystemRoot", "TEMP", "PATH" })
        if (auto v = qv::env::get(keep))
            env.push_back(std::string(keep) + "=" + *v);
    auto ran = run_program("qv-agent-worker.exe", { "--run-dir", "\"" + text(dir) + "\"" }, env, dir.parent_path());
    EXPECT_EQ(ran.status, 1u);
    EXPECT_TRUE(ran.err.starts_with("qv-agent-worker: parsing " + text(dir / "meta.json") + ": ")) << ran.err;
}

} // namespace
