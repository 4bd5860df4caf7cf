// The built qv-agent-worker on its command line: a run folder, the stand-in client, and the
// fake cloud that takes the report.
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_test_util.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using namespace qv::agent::testing;
using qv::Json;
using qv::OrderedJson;
using qv::testing::FakeCloud;
using qv::testing::Reply;

namespace {

const std::string NOTE_42 = "0677e44f-3d95-59cf-be8c-96fcf5abd5d4";
const std::string NOTES = "/v1/users/me/workspace/notes/" + NOTE_42 + "/";

class Worker : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    FakeCloud cloud;
    fs::path resources = make_resources(home / "res");
    fs::path dir = home / "runs" / "7";

    // Runs here were never claimed from this cloud: take every completion.
    static void accept_completions(FakeCloud& c) { c.on("POST", "/v1/agent-runs/{id}/complete", Reply::json(200, { { "ok", true } })); }
    void SetUp() override { accept_completions(cloud); }

    std::map<std::string, std::string> env_for(const std::string& mode, std::map<std::string, std::string> more = {})
    {
        std::map<std::string, std::string> e { { "QV_RESOURCES_DIR", resources.string() },
                                               { "VORA_BASE", cloud.base_url() },
                                               { "QV_STAND_IN_QVANE", mode },
                                               { "PATH", "/usr/bin:/bin" } };
        for (auto& [k, v] : more)
            e[k] = v;
        return e;
    }

    Ran run(const std::string& mode, std::map<std::string, std::string> more = {},
            std::optional<OrderedJson> meta = std::nullopt)
    {
        make_run_dir(dir, qv::dump_compact(meta ? *meta : meta_for(7, "http://client-base.invalid")));
        return run_program("qv-agent-worker", { "--run-dir", dir.string() }, env_for(mode, std::move(more)));
    }

    Json result() { return qv::parse_json(slurp(dir / "result.json")).value_or(Json()); }
};

TEST_F(Worker, SucceededRunWritesFilesScrubsTokenAndReports)
{
    auto meta = meta_for(7, "http://client-base.invalid", "tok-123\n");
    meta["model_id"] = " m1 ";
    auto ran = run("success", {}, meta);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, fmt::format("qv-agent-worker: run 7 -> {}\nqv-agent-worker: run 7 finished status=succeeded exit=Some(0)\n",
                                   (resources / "qvane").string()));

    std::string result_text = slurp(dir / "result.json");
    EXPECT_TRUE(result_text.starts_with("{\n  \"exit_code\": 0,\n  \"finished\": true,")) << result_text;
    auto r = result();
    EXPECT_EQ(r["content"], "Hello\n\nworld");
    EXPECT_EQ(r["usage"], Json({ { "input_tokens", 3 }, { "output_tokens", 5 } }));
    EXPECT_EQ(r["duration_ms"], 42);
    EXPECT_EQ(r["error"], nullptr);
    EXPECT_EQ(slurp(dir / "done"), "succeeded");
    EXPECT_EQ(mode_of(dir / "result.json"), 0600u);
    EXPECT_EQ(mode_of(dir / "done"), 0600u);

    // The client: its arguments, the run folder as working directory, the stored values.
    auto call = qv::parse_json(slurp(dir / "qvane-call.json")).value_or(Json());
    EXPECT_EQ(call["args"], Json({ "ask", "the prompt", "--json", "--model", " m1 " }));
    EXPECT_EQ(fs::path(call["cwd"].get<std::string>()), fs::canonical(dir));
    EXPECT_EQ(call["VORA_JWT"], "tok-123\n");
    EXPECT_EQ(call["VORA_BASE_URL"], "http://client-base.invalid");
    EXPECT_EQ(call["sigpipe_default"], true);

    // meta.json keeps everything but the token, still private.
    auto kept = qv::parse_json(slurp(dir / "meta.json")).value_or(Json());
    EXPECT_FALSE(kept.contains("jwt"));
    EXPECT_EQ(kept["run_id"], 7);
    EXPECT_EQ(kept["model_id"], " m1 ");
    EXPECT_EQ(mode_of(dir / "meta.json"), 0600u);

    // The report: four note writes, one history read, then the completion, token trimmed.
    std::vector<std::string> seen;
    for (const auto& req : cloud.requests()) {
        seen.push_back(req.method + " " + req.path);
        EXPECT_EQ(req.header("authorization"), "Bearer tok-123");
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "PUT " + NOTES + "request", "PUT " + NOTES + "status",
                                                "PUT " + NOTES + "result", "GET " + NOTES + "history",
                                                "PUT " + NOTES + "history", "POST /v1/agent-runs/7/complete" }));
    auto complete = cloud.requests("POST", "/v1/agent-runs/7/complete").at(0);
    EXPECT_EQ(complete.body, R"({"status":"succeeded","exit_code":0,"summary":"Hello world","artifact_note_id":")" + NOTE_42
                                 + R"(","artifact_bytes":12})");
    auto history = cloud.requests("PUT", NOTES + "history").at(0).json();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["entry_id"], "04914264-b748-52a5-8620-11078c3bb0e2");
    EXPECT_EQ(history[0]["summary"], "Hello world");

    // A second run of the same task appends to the same note.
    dir = home / "runs" / "8";
    EXPECT_EQ(run("success", {}, meta_for(8, "http://x")).status, 0);
    EXPECT_EQ(cloud.requests("PUT", NOTES + "history").at(1).json().size(), 2u);
}

TEST_F(Worker, ClientOutcomes)
{
    struct Case {
        std::string mode;
        int status;
        Json exit_code;
        std::string done;
        std::string error_start; // "" : null
        std::string finish;
    } cases[] = {
        { "fail", 1, 3, "failed", "boom", "status=failed exit=Some(3)" },
        { "silent-fail", 1, 3, "failed", "qvane exited with status exit status: 3", "status=failed exit=Some(3)" },
        { "crash", 1, -1, "failed", "qvane exited with status signal: 11 (SIGSEGV)", "status=failed exit=Some(-1)" },
        { "json-error", 0, 0, "succeeded", "quota", "status=succeeded exit=Some(0)" },
        { "text", 0, 0, "succeeded", "", "status=succeeded exit=Some(0)" },
        { "big-stderr", 1, 1, "failed", "\u2026" + std::string(2000, 'e'), "status=failed exit=Some(1)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(dir);
        cloud.clear_requests();
        auto ran = run(c.mode);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_NE(ran.err.find(c.finish), std::string::npos) << ran.err;
        auto r = result();
        EXPECT_EQ(r["exit_code"], c.exit_code);
        EXPECT_EQ(r["finished"], true);
        if (c.error_start.empty())
            EXPECT_EQ(r["error"], nullptr);
        else
            EXPECT_TRUE(r["error"].get<std::string>().starts_with(c.error_start)) << r["error"];
        EXPECT_EQ(slurp(dir / "done"), c.done);
        if (c.mode == "text") {
            EXPECT_EQ(r["content"], "plain answer");
        }
        // Reported whatever the outcome.
        EXPECT_EQ(cloud.count("POST", "/v1/agent-runs/7/complete"), 1u);
    }
}

TEST_F(Worker, ClientThatCannotStart)
{
    ::chmod((resources / "qvane").c_str(), 0644);
    auto ran = run("success");
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("finished status=failed exit=None"), std::string::npos) << ran.err;
    auto r = result();
    EXPECT_EQ(r["exit_code"], nullptr);
    EXPECT_EQ(r["finished"], false);
    EXPECT_EQ(r["error"], "could not run qvane: Permission denied (os error 13)");
    EXPECT_EQ(slurp(dir / "done"), "failed");
    auto complete = cloud.requests("POST", "/v1/agent-runs/7/complete").at(0).json();
    EXPECT_FALSE(complete.contains("exit_code"));
    EXPECT_EQ(complete["summary"], "run failed");
}

TEST_F(Worker, HangingClientIsStoppedWithItsGroup)
{
    auto started = std::chrono::steady_clock::now();
    auto ran = run("hang", { { "QV_AGENT_WORKER_TIME_LIMIT_SECONDS", "1" } });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(ran.status, 1) << ran.err;
    auto r = result();
    EXPECT_EQ(r["exit_code"], -1);
    EXPECT_EQ(r["error"], "qvane did not finish within 1 seconds and was stopped");
    EXPECT_EQ(slurp(dir / "done"), "failed");
    // The client's own child went with it (gone, or a zombie waiting for init).
    pid_t grandchild = std::stoi(slurp(dir / "grandchild.pid"));
    for (int i = 0; i < 50; ++i) {
        std::ifstream stat(fmt::format("/proc/{}/stat", grandchild));
        std::string pid, comm, state;
        if (!(stat >> pid >> comm >> state) || state == "Z")
            break;
        ASSERT_LT(i, 49) << "grandchild still running";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(Worker, HugeOutputIsReadUpToTheLimit)
{
    auto ran = run("huge", { { "QV_AGENT_WORKER_OUTPUT_LIMIT_BYTES", "1048576" }, { "QV_STAND_IN_BYTES", "3145728" } });
    EXPECT_EQ(ran.status, 0) << ran.err;
    auto r = result();
    EXPECT_EQ(r["output_truncated"], true);
    EXPECT_EQ(r["content"].get<std::string>().size(), 1048576u);
    EXPECT_EQ(fs::file_size(dir / "stdout.log"), 3145728u);
    // The uploaded result keeps the artifact cut.
    auto uploaded = cloud.requests("PUT", NOTES + "result").at(0).json();
    EXPECT_EQ(uploaded["content"].get<std::string>().size(), 524288u);
    auto complete = cloud.requests("POST", "/v1/agent-runs/7/complete").at(0).json();
    EXPECT_EQ(complete["artifact_bytes"], 1048576);
}

TEST_F(Worker, BadCommandLinesAndRequests)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> meta; // written into `dir` first
        std::string err;
    } cases[] = {
        { {}, {}, "qv-agent-worker: missing --run-dir argument\n" },
        { { "--verbose", "x" }, {}, "qv-agent-worker: missing --run-dir argument\n" },
        { { "--run-dir" }, {}, "qv-agent-worker: --run-dir requires a path\n" },
        { { "--run-dir", (home / "nowhere").string() }, {},
          fmt::format("qv-agent-worker: reading {}: No such file or directory (os error 2)\n", (home / "nowhere" / "meta.json").string()) },
        { { "--run-dir", dir.string() }, "{\"run_id\":", fmt::format("qv-agent-worker: parsing {}: ", (dir / "meta.json").string()) },
        { { "--run-dir", dir.string() }, R"({"run_id":7,"task_id":1,"prompt":"p","base_url":"b","jwt":"t"})",
          fmt::format("qv-agent-worker: parsing {}: missing field `scheduled_for`\n", (dir / "meta.json").string()) },
        { { "--run-dir", dir.string() }, std::string("\xff\xfe"), fmt::format("qv-agent-worker: reading {}: ", (dir / "meta.json").string()) },
        // The first matching argument decides: /a is used, not the good folder after it.
        { { "--run-dir=" + (home / "a").string(), "--run-dir", dir.string() }, qv::dump_compact(meta_for(7, "b")),
          fmt::format("qv-agent-worker: reading {}: No such file or directory (os error 2)\n", (home / "a" / "meta.json").string()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        fs::remove_all(dir);
        if (c.meta)
            make_run_dir(dir, *c.meta);
        auto ran = run_program("qv-agent-worker", c.args, env_for("success"));
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(ran.err.starts_with(c.err)) << ran.err;
        EXPECT_FALSE(fs::exists(dir / "result.json"));
        EXPECT_FALSE(fs::exists(dir / "done"));
        EXPECT_FALSE(fs::exists(dir / "stdout.log"));
    }
    EXPECT_TRUE(cloud.requests().empty());
}

// Without its client the run still ends: failed in its folder and in the cloud, with the
// places looked in as the reason (else the cloud would show it running for ever).
TEST_F(Worker, NoClientAnywhere)
{
    make_run_dir(dir, qv::dump_compact(meta_for(7, "b")));
    auto ran = run_program("qv-agent-worker", { "--run-dir", dir.string() },
                           { { "PATH", (home / "empty").string() }, { "VORA_BASE", cloud.base_url() } }, { "QV_RESOURCES_DIR" });
    EXPECT_EQ(ran.status, 1);
    fs::path bin = qv::testing::program("qv-agent-worker").parent_path();
    std::string looked = fmt::format("could not find the qvane binary. Looked in: {}, {}, {}", (bin / "qvane").string(),
                                     (bin / "bin" / "qvane").string(), (bin / "resources" / "qvane").string());
    EXPECT_TRUE(ran.err.starts_with("qv-agent-worker: " + looked)) << ran.err;
    EXPECT_NE(ran.err.find("qv-agent-worker: run 7 finished status=failed exit=None\n"), std::string::npos) << ran.err;
    auto r = result();
    EXPECT_EQ(r["finished"], false);
    EXPECT_EQ(r["exit_code"], nullptr);
    EXPECT_TRUE(r["error"].get<std::string>().starts_with(looked)) << r["error"];
    EXPECT_EQ(slurp(dir / "done"), "failed");
    EXPECT_FALSE(fs::exists(dir / "stdout.log"));
    auto complete = cloud.requests("POST", "/v1/agent-runs/7/complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].json()["status"], "failed");
    EXPECT_EQ(complete[0].json()["error"], r["error"]);
}

// A run folder that cannot take the client's logs, or the run's record: the cloud still hears
// how the run ended, and the worker exits 1.
TEST_F(Worker, FolderThatCannotTakeTheLogsOrTheRecordStillReports)
{
    struct Case {
        std::string blocked; // made a folder, so the file cannot be written
        std::string status; // as reported
        std::string error_start; // "" : none reported
        bool done;
    } cases[] = {
        { "stdout.log", "failed", "creating " + (dir / "stdout.log").string() + ": Is a directory", true },
        { "stderr.log", "failed", "creating " + (dir / "stderr.log").string() + ": Is a directory", true },
        { "result.json", "succeeded", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        fs::remove_all(dir);
        cloud.clear_requests();
        make_run_dir(dir, qv::dump_compact(meta_for(7, "b")));
        fs::create_directory(dir / c.blocked);
        auto ran = run_program("qv-agent-worker", { "--run-dir", dir.string() }, env_for("success"));
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_EQ(fs::is_regular_file(dir / "done") ? slurp(dir / "done") : "", c.done ? "failed" : "");
        auto complete = cloud.requests("POST", "/v1/agent-runs/7/complete");
        ASSERT_EQ(complete.size(), 1u) << ran.err;
        auto body = complete[0].json();
        EXPECT_EQ(body["status"], c.status);
        if (c.error_start.empty()) {
            EXPECT_FALSE(body.contains("error")) << body;
        } else {
            EXPECT_TRUE(body.value("error", "").starts_with(c.error_start)) << body;
        }
    }
}

// Each step of the report answering an error, or never answering: the run's files and exit
// status stay, the line names the step, and nothing after the failed step is sent.
TEST_F(Worker, CloudFailuresAtEachStep)
{
    struct Case {
        std::string method, path;
        Reply reply;
        std::string line_part;
        size_t requests; // how many reached the cloud
    };
    std::vector<Case> cases {
        { "PUT", NOTES + "request", Reply::json(401, { { "error", "bad token" } }), "workspace write request failed (HTTP 401): {\"error\":\"bad token\"}", 1 },
        { "PUT", NOTES + "status", Reply::text(500, "down"), "workspace write status failed (HTTP 500): down", 2 },
        { "GET", NOTES + "history", Reply::text(500, "down"), "reading workspace history failed: ", 4 },
        { "PUT", NOTES + "history", Reply::text(404, "no"), "workspace write history failed (HTTP 404): no", 5 },
        { "POST", "/v1/agent-runs/7/complete", Reply::text(500, "down"), "complete run failed: ", 6 },
        { "PUT", NOTES + "request", Reply::hang(), "workspace write request failed: ", 1 },
        { "GET", NOTES + "history", Reply::hang(), "reading workspace history failed: ", 4 },
        { "POST", "/v1/agent-runs/7/complete", Reply::hang(), "complete run failed: ", 6 },
    };
    // One cloud and one run folder per case, all at once: the hanging answers each wait for
    // the report's read time-out.
    std::vector<std::unique_ptr<FakeCloud>> clouds;
    std::vector<std::future<Ran>> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        clouds.push_back(std::make_unique<FakeCloud>());
        accept_completions(*clouds.back());
        clouds.back()->on(cases[i].method, cases[i].path, cases[i].reply);
        fs::path d = home / "cases" / std::to_string(i);
        make_run_dir(d, qv::dump_compact(meta_for(7, "b")));
        auto e = env_for("success", { { "VORA_BASE", clouds.back()->base_url() } });
        runs.push_back(std::async(std::launch::async,
                                  [d, e] { return run_program("qv-agent-worker", { "--run-dir", d.string() }, e); }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path + " " + cases[i].line_part);
        auto ran = runs[i].get();
        EXPECT_EQ(ran.status, 0);
        EXPECT_NE(ran.err.find("qv-agent-worker: could not report run 7 to VORA: " + cases[i].line_part), std::string::npos)
            << ran.err;
        EXPECT_EQ(slurp(home / "cases" / std::to_string(i) / "done"), "succeeded");
        EXPECT_EQ(clouds[i]->requests().size(), cases[i].requests);
    }
}

TEST_F(Worker, BlankTokenReportsNothing)
{
    auto ran = run("success", {}, meta_for(7, "b", " \n "));
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.err.find("qv-agent-worker: could not report run 7 to VORA: no JWT available for the run\n"), std::string::npos)
        << ran.err;
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Worker, BaseEndingInSlashOrV1GivesOneV1)
{
    for (std::string suffix : { "/", "/v1", "/v1/" }) {
        cloud.clear_requests();
        fs::remove_all(dir);
        EXPECT_EQ(run("success", { { "VORA_BASE", cloud.base_url() + suffix } }).status, 0);
        EXPECT_EQ(cloud.count("POST", "/v1/agent-runs/7/complete"), 1u) << suffix;
        EXPECT_EQ(cloud.count("PUT", NOTES + "request"), 1u) << suffix;
    }
}

} // namespace
