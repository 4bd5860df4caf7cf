#include "support/fake_cloud.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/http.h"
#include "support/paths.h"
#include "support/temp_home.h"

using qv::testing::FakeCloud;
using qv::testing::Reply;

// POSIX leaves this declaration to the program; start_program() passes it on so the child runs
// with the test's own environment.
extern char** environ;

namespace {

// A transport failure is recorded as a non-fatal test failure and a default Response comes back,
// so the caller's checks still run. An HTTP error status is not a failure here: the tests compare
// 401, 404 or 500 themselves.
qv::http::Response send(const std::string& method, const std::string& url, std::string body = {})
{
    qv::http::Request req;
    req.method = method;
    req.url = url;
    req.body = std::move(body);
    req.no_proxy = true;
    auto r = qv::http::request(req);
    if (!r)
        ADD_FAILURE() << method << " " << url << ": " << r.error().message;
    return r.value_or(qv::http::Response {});
}

// qv-fake-cloud started with `args`: its pid and its standard output.
struct Program {
    // Stays 0 when the start failed. Tests assert it is above 0 before calling stop(), since
    // kill() with pid 0 would signal the caller's whole process group.
    pid_t pid = 0;
    FILE* out = nullptr;

    // SIGTERM, then its exit status.
    int stop()
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Closed only after the child has ended, so the pipe still has a reader while the child
        // shuts down.
        std::fclose(out);
        // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS.
        return status;
    }
};

// Returns a Program with pid 0 and no stream when the pipe or the spawn fails.
Program start_program(const std::vector<std::string>& args)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child gets the pipe's write end as its standard output and drops the read end. The
    // parent closes its own copy of the write end after the spawn, otherwise reading would never
    // reach end of file once the child is gone.
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = qv::testing::program("qv-fake-cloud").string();
    // These pointers refer into prog and args, which both outlive the posix_spawn call; the list
    // must end with a null pointer.
    std::vector<char*> argv { prog.data() };
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Program p;
    int rc = posix_spawn(&p.pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        // A fresh Program is returned instead of p, because a failed posix_spawn leaves the pid
        // unspecified.
        return {};
    }
    // The stream takes over the descriptor, so the fclose in stop() closes it too.
    p.out = ::fdopen(out[0], "r");
    return p;
}

} // namespace

TEST(FakeCloud, RoutesMatchPatternsAndTheLastAddedWins)
{
    FakeCloud cloud(FakeCloud::Options { .defaults = false });
    cloud.on("GET", "/v1/agent-tasks/{id}", Reply::text(200, "one task"));
    cloud.on("*", "/v1/users/me/*", Reply::text(200, "under me"));
    cloud.on("DELETE", "/v1/users/me/desktops/{id}", Reply::text(204, ""));

    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* body;
    };
    // {id} takes exactly one non-empty segment, so "/v1/agent-tasks/" and "/v1/agent-tasks/7/x"
    // miss, while a trailing * spans several, as in "desktops/a/heartbeat". DELETE on desktops/a
    // fits two routes and the later one answers 204; with "/paired-devices/b" behind it only the *
    // route fits. A GET route also answers HEAD, without a body.
    const Case cases[] = {
        { "GET", "/v1/agent-tasks/7", 200, "one task" },
        { "HEAD", "/v1/agent-tasks/7", 200, "" },
        { "POST", "/v1/agent-tasks/7", 404, nullptr },
        { "GET", "/v1/agent-tasks/", 404, nullptr },
        { "GET", "/v1/agent-tasks/7/x", 404, nullptr },
        { "PUT", "/v1/users/me/desktops/a/heartbeat", 200, "under me" },
        { "DELETE", "/v1/users/me/desktops/a", 204, "" },
        { "DELETE", "/v1/users/me/desktops/a/paired-devices/b", 200, "under me" },
        { "GET", "/v1/nothing", 404, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        auto r = send(c.method, cloud.base_url() + c.path);
        EXPECT_EQ(r.status, c.status);
        // A null body marks the 404 cases, whose text is left open.
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        }
    }
    // Nine requests for nine cases: those that matched no route are recorded as well.
    EXPECT_EQ(cloud.requests().size(), std::size(cases));
}

TEST(FakeCloud, QueuedRepliesComeFirstThenTheStandingOne)
{
    FakeCloud cloud;
    // Each queued reply is used up by one request, in the order added: 401, then 500. The third
    // login finds the queue empty and gets the default route's 200.
    cloud.enqueue("POST", "/v1/users/login", Reply::json(401, { { "error", "bad password" } }));
    cloud.enqueue("POST", "/v1/users/login", Reply::text(500, "oops"));

    const std::string url = cloud.base_url() + "/v1/users/login";
    EXPECT_EQ(send("POST", url, "{}").status, 401);
    EXPECT_EQ(send("POST", url, "{}").status, 500);
    auto ok = send("POST", url, R"({"email":"me@x.test","password":"p"})");
    EXPECT_EQ(ok.status, 200);
    auto answer = nlohmann::json::parse(ok.body);
    EXPECT_EQ(answer["token"], FakeCloud::DEFAULT_TOKEN);
    EXPECT_EQ(answer["user"]["email"], "me@x.test");

    auto logins = cloud.requests("POST", "/v1/users/login");
    // Requests answered from the queue are recorded like the others, oldest first, so index 2 is
    // the successful login.
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_EQ(logins[2].body, R"({"email":"me@x.test","password":"p"})");
    EXPECT_EQ(logins[2].json()["password"], "p");
    EXPECT_TRUE(logins[0].json().is_object());

    // The account endpoint wants a bearer token.
    EXPECT_EQ(send("GET", cloud.base_url() + "/v1/auth/me").status, 401);
}

TEST(FakeCloud, StopReleasesRequestsThatNeverGetAnAnswer)
{
    FakeCloud cloud;
    cloud.on("GET", "/hang", Reply::hang());
    auto req = qv::http::get(cloud.base_url() + "/hang");
    // Far longer than the 10 seconds waited at the end, so the request can only become ready there
    // because of stop(), not through its own timeout.
    req.timeout = std::chrono::seconds(60);
    req.no_proxy = true;
    qv::TaskGroup workers("qv-http");
    auto pending = qv::http::request_async(workers, req);

    // Stopping before the request has arrived would prove nothing about one being held. The 200 ms
    // wait that follows shows it is still unanswered.
    ASSERT_TRUE(cloud.wait_for("GET", "/hang"));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    cloud.stop();
    // Whatever the client makes of the closed connection, it is no longer waiting.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(FakeCloud, ScriptErrorsAreReported)
{
    FakeCloud cloud(FakeCloud::Options { .defaults = false });
    // Each text is valid JSON with a wrong shape: no object at the top, routes not a list, a route
    // without a path, a status that is not a number, headers that are not an object.
    const char* bad[] = {
        R"([])",
        R"({"routes": {}})",
        R"({"routes": [{"status": 200}]})",
        R"({"routes": [{"path": "/x", "status": "two hundred"}]})",
        R"({"routes": [{"path": "/x", "headers": ["a"]}]})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto r = cloud.load_script(nlohmann::json::parse(text));
        // Fatal, because the next line reads the error, which a successful result does not have.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("fake cloud script")) << r.error().message;
    }
}

// The program form: port on stdout, CA path with --tls, JSON lines of requests, ends on SIGTERM.
TEST(FakeCloudProgram, ServesAScriptOverTlsAndLogsRequests)
{
    qv::testing::TempDir dir;
    {
        // The inner block closes the stream, so the script is fully written before the program
        // reads it.
        std::ofstream script(dir / "script.json");
        // The entry with "times": 1 answers the first claim with 409 and is then spent; the second
        // claim gets the other entry, whose status defaults to 200.
        script << R"({"routes": [
            {"method": "POST", "path": "/v1/agent-runs/claim", "status": 409, "json": {"error": "claimed"}, "times": 1},
            {"method": "POST", "path": "/v1/agent-runs/claim", "json": {"run_id": 12},
             "headers": {"X-Fake": "yes"}}
        ]})";
    }
    std::string script = (dir / "script.json").string(), log = (dir / "requests.jsonl").string();
    auto program = start_program({ "--script", script, "--tls", "--requests", log });
    ASSERT_GT(program.pid, 0);
    FILE* f = program.out;
    char line[4096];
    // Blocks until the child prints its port, which it does only after the server has been set up,
    // so no sleep or retry is needed.
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    int port = std::atoi(line);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(std::fgets(line, sizeof line, f));
    std::string ca(line);
    // fgets keeps the newline, which is not part of the path.
    ca.pop_back();
    qv::http::set_test_ca_file(ca);

    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/v1/agent-runs/claim";
    EXPECT_EQ(send("POST", url, R"({"task_id":1})").status, 409);
    auto second = send("POST", url, R"({"task_id":2})");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, R"({"run_id":12})");
    EXPECT_EQ(second.header("x-fake"), "yes");
    // Defaults are still there beside the script.
    EXPECT_EQ(send("POST", "https://127.0.0.1:" + std::to_string(port) + "/v1/users/login", "{}").status, 200);
    // The setting would otherwise reach later tests in this process. Only non-fatal checks stand
    // between setting and clearing it, so a failed one cannot skip this line.
    qv::http::set_test_ca_file(std::nullopt);

    int status = program.stop();
    // The program takes SIGTERM with sigwait and returns 0 from main; a child killed by the signal
    // would fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream in(log);
    std::vector<nlohmann::json> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(nlohmann::json::parse(l));
    // Two claims and one login, in the order sent. The file is read after stop(), when the program
    // can no longer append to it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]["method"], "POST");
    EXPECT_EQ(lines[1]["path"], "/v1/agent-runs/claim");
    EXPECT_EQ(lines[1]["body"], R"({"task_id":2})");
    EXPECT_EQ(lines[2]["path"], "/v1/users/login");
}

// A local run's demo account: only its own e-mail and password sign in, and the account
// endpoint wants the token that sign-in handed out.
TEST(FakeCloudProgram, DemoAccountSignsInOnlyWithItsPassword)
{
    auto program = start_program({ "--account", "demo@example.com:s3cret" });
    ASSERT_GT(program.pid, 0);
    char line[64];
    // Without --tls the port is the only line printed.
    ASSERT_TRUE(std::fgets(line, sizeof line, program.out));
    const std::string base = "http://127.0.0.1:" + std::to_string(std::atoi(line));

    // Right e-mail with a wrong password, then a wrong e-mail with the right password: both halves
    // must match.
    EXPECT_EQ(send("POST", base + "/v1/users/login", R"({"email":"demo@example.com","password":"nope"})").status, 401);
    EXPECT_EQ(send("POST", base + "/v1/users/login", R"({"email":"user@example.com","password":"s3cret"})").status, 401);
    auto ok = send("POST", base + "/v1/users/login", R"({"email":"demo@example.com","password":"s3cret"})");
    ASSERT_EQ(ok.status, 200);
    auto answer = nlohmann::json::parse(ok.body);
    EXPECT_EQ(answer["token"], FakeCloud::DEFAULT_TOKEN);
    EXPECT_EQ(answer["user"]["email"], "demo@example.com");

    // Builds its own request because send() has no way to add a header.
    auto me = [&](const std::string& token) {
        qv::http::Request req = qv::http::get(base + "/v1/auth/me");
        req.headers.emplace_back("Authorization", "Bearer " + token);
        req.no_proxy = true;
        return qv::http::request(req).value_or(qv::http::Response {});
    };
    EXPECT_EQ(me("someone-elses-token").status, 401);
    auto account = me(FakeCloud::DEFAULT_TOKEN);
    ASSERT_EQ(account.status, 200);
    auto who = nlohmann::json::parse(account.body);
    EXPECT_EQ(who["email"], "demo@example.com");
    EXPECT_EQ(who["name"], "Demo User");

    int status = program.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FakeCloudProgram, RefusesABadScript)
{
    qv::testing::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the command runs.
    std::ofstream(dir / "bad.json") << "{not json";
    std::string cmd
        = qv::testing::program("qv-fake-cloud").string() + " --script " + (dir / "bad.json").string() + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    // 2 is what the program's usage() returns, which sets a refused script apart from the 1 it
    // returns for an exception.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}
