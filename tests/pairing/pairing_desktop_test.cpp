// The desktop program's pairing as start-up wires it: the real start-up hook and command
// dispatcher (qv-dispatch --setup), the pairing server it starts, and an independent node
// phone that may pair only while the pairing panel's status poll keeps the window open.
#include <condition_variable>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "server_fixture.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

// Collects the child's output lines for the test thread. The mutex guards both vectors and the
// condition variable is notified after each added line, so a reader must hold the lock while it
// looks at either vector.
struct Lines {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> out, err;

    std::optional<std::string> wait(bool from_stdout, const std::function<bool(const std::string&)>& match,
                                    std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock lock(m);
        std::optional<std::string> found;
        // Each check scans from the first stored line, so a line that arrived before the call is
        // found too, and two waits can match the same line. When the limit passes without a match
        // the result is empty.
        cv.wait_for(lock, limit, [&] {
            for (const auto& l : from_stdout ? out : err)
                if (match(l)) {
                    // The line is copied while the lock is held, because a later push_back may
                    // move the vector's strings.
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }
};

// Runs the phone script to its end and parses what it printed. If the script cannot start, or its
// output is not JSON, the caller gets a null Json, so the comparisons on its fields fail there.
qv::Json node_peer(int port)
{
    qv::proc::SpawnOptions o;
    o.program = "node";
    o.args = { (qv::testing::source_root() / "tests" / "pairing" / "phone_peer.mjs").string(), std::to_string(port) };
    auto out = qv::proc::run_capture(std::move(o), 30s);
    EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
    return qv::parse_json(out ? out->stdout_text : "").value_or(qv::Json());
}

TEST(DesktopPairing, PhonePairsOnlyWhileThePanelPolls)
{
    qv::testing::FakeCloud cloud;
    qv::testing::TempDir home;
    auto lines = std::make_shared<Lines>();
    qv::proc::SpawnOptions o;
    o.program = qv::testing::program("qv-dispatch").string();
    o.args = { "--setup" };
    // The home and data directories point into a temporary directory and the cloud address at the
    // fake cloud. Binding to port 0 lets the system pick a free port, so the test has to read the
    // real one from the start-up output.
    o.env = qv::env::child_environment({ { "HOME", home.path().string() },
                                         { "XDG_DATA_HOME", (home / "data").string() },
                                         { "VORA_BASE", cloud.base_url() },
                                         { "QV_PAIRING_BIND", "127.0.0.1:0" } },
                                       { "VORA_API_KEY", "VORA_URL", "BRENMOOR_VORA_URL" });
    // The pipe carries the commands, and closing it later is also the signal that ends the
    // program.
    o.stdin_mode = qv::proc::Stdio::Pipe;
    // The callback holds its own share of the line store, so the store lives as long as the
    // callback does. Stdout must stay apart from stderr, because answers are found by counting
    // stdout lines.
    o.on_line = [lines](qv::proc::Stream s, std::string line) {
        std::lock_guard lock(lines->m);
        (s == qv::proc::Stream::Stdout ? lines->out : lines->err).push_back(std::move(line));
        lines->cv.notify_all();
    };
    auto child = qv::proc::spawn(std::move(o));
    ASSERT_TRUE(child) << child.error().message;

    // Start-up prints the real bound address.
    std::smatch m;
    static const std::regex listening(R"(^\[quorvane\] pairing HTTP server listening on 127\.0\.0\.1:(\d+) \(PID \d+\)$)");
    auto line = lines->wait(false, [](const std::string& l) { return std::regex_match(l, listening); });
    ASSERT_TRUE(line) << "no listening line";
    // Matched again on the returned copy, since a match result keeps iterators into the string it
    // searched; `line` must therefore outlive `m`.
    std::regex_match(*line, m, listening);
    int port = std::stoi(m[1]);
    EXPECT_TRUE(lines->wait(false, [](const std::string& l) { return l == "[quorvane] heartbeat endpoint: url=None kind=relay"; }));

    // Pairs answers with commands by position: the third call waits until stdout has three lines
    // and reads index 2. This holds only while each command prints exactly one stdout line.
    size_t answers = 0;
    auto call = [&](const std::string& cmd, const std::string& args) {
        // The arguments are pasted in as they are, so they must already be JSON text, and the
        // newline ends the command.
        EXPECT_TRUE((*child)->write_stdin(R"({"cmd":")" + cmd + R"(","args":)" + args + "}\n"));
        ++answers;
        std::optional<std::string> answer;
        {
            std::unique_lock lock(lines->m);
            lines->cv.wait_for(lock, 30s, [&] { return lines->out.size() >= answers; });
            if (lines->out.size() >= answers)
                answer = lines->out[answers - 1];
        }
        EXPECT_TRUE(answer) << cmd;
        return qv::parse_json(answer.value_or("{}")).value_or(qv::Json());
    };

    // The panel is not shown: the route refuses, and the cloud hears nothing.
    auto refused = node_peer(port);
    EXPECT_EQ(refused["status"], 503);
    EXPECT_EQ(refused["error"], "not_initialized");
    EXPECT_TRUE(refused["detail"].get<std::string>().starts_with("pairing is not open on the desktop"));

    auto reg = call("qv_register_desktop_self", R"({"frontendFingerprint":""})");
    ASSERT_TRUE(reg.contains("ok")) << reg.dump();
    std::string instance = reg["ok"]["instance_id"];
    auto status = call("qv_get_pairing_status", "{}");
    EXPECT_EQ(status["ok"]["registered"], true);

    // The poll opened the window: one phone pairs and decrypts; the window then shuts.
    auto paired = node_peer(port);
    EXPECT_EQ(paired["status"], 200) << paired.dump();
    EXPECT_EQ(paired["secret_len"], 32);
    EXPECT_EQ(paired["flipped_session_id_opens"], false);
    EXPECT_EQ(node_peer(port)["status"], 503);
    // This call checks the counts and also reopens the window, so the refused attempt above has to
    // come before it.
    status = call("qv_get_pairing_status", "{}");
    EXPECT_EQ(status["ok"]["active_session_count"], 1);
    EXPECT_EQ(status["ok"]["paired_device_count"], 1);
    EXPECT_EQ(node_peer(port)["status"], 200); // the next poll opens it again

    auto devices = call("qv_paired_devices", "{}");
    // The phones that got 200 are the two devices; the attempt refused with 503 left none.
    ASSERT_EQ(devices["ok"].size(), 2u);
    auto revoked = call("qv_revoke_device", R"({"deviceId":")" + devices["ok"][0]["device_id"].get<std::string>() + "\"}");
    EXPECT_TRUE(revoked.contains("ok")) << revoked.dump();
    // Two sessions were active after the second pairing, and revoking one device takes its session
    // away as well.
    EXPECT_EQ(call("qv_get_pairing_status", "{}")["ok"]["active_session_count"], 1);
    // A device id that is not a UUID is refused before any cloud request.
    auto deletes = cloud.requests().size();
    auto bad = call("qv_revoke_device", R"({"deviceId":"nope"})");
    EXPECT_TRUE(bad["err"].get<std::string>().starts_with("invalid args `deviceId` for command `qv_revoke_device`")) << bad.dump();
    EXPECT_EQ(cloud.requests().size(), deletes);

    // End of input ends the program; exit stops the heartbeat and the server.
    (*child)->close_stdin();
    auto ended = (*child)->wait_for(30s);
    // The wait can fail, or pass its limit without an exit status, so both layers are checked
    // before the status is read.
    ASSERT_TRUE(ended && *ended);
    EXPECT_TRUE((*ended)->success());
    // One second is enough here: the process has already ended, and only lines still on their way
    // through the pipe can be outstanding.
    EXPECT_TRUE(lines->wait(false, [](const std::string& l) { return l == "[quorvane] heartbeat loop exiting"; }, 1s));
    EXPECT_TRUE(lines->wait(false, [](const std::string& l) { return l == "[quorvane] pairing HTTP server shutting down"; }, 1s));
    EXPECT_LT(qv::pairing::testing::connect_loopback(port), 0);
}

} // namespace
