// quorvane-pair driven on its command line, with the fake cloud and an independent node peer.
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "pairing/identity.h"
#include "../pairing/server_fixture.h"
#include "support/fake_cloud.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::FakeCloud;

std::string read(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PairProgram : public ::testing::Test {
protected:
    FakeCloud cloud;
    qv::testing::TempDir dir;
    stdfs::path pid_file = dir / "pair.pid";

    std::map<std::string, std::string> env_for(std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> e { { "VORA_BASE", cloud.base_url() },
                                               { "VORA_API_KEY", "tok" },
                                               { "XDG_DATA_HOME", (dir / "data").string() },
                                               { "HOME", dir.path().string() },
                                               { "QUORVANE_PAIR_PID_FILE", pid_file.string() } };
        for (auto& [k, v] : extra)
            e[k] = v;
        return e;
    }
    qv::proc::SpawnOptions options(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        qv::proc::SpawnOptions o;
        o.program = qv::testing::program("quorvane-pair").string();
        o.args = std::move(args);
        std::vector<std::string> removed;
        if (!extra.contains("QUORVANE_PAIR_PORT"))
            removed.push_back("QUORVANE_PAIR_PORT");
        o.env = qv::env::child_environment(env_for(std::move(extra)), removed);
        return o;
    }
    qv::proc::Output run(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        auto out = qv::proc::run_capture(options(std::move(args), std::move(extra)), 30s);
        EXPECT_TRUE(out);
        return out.value_or(qv::proc::Output {});
    }

    // A running program, with its stdout and stderr lines collected.
    struct Running {
        std::unique_ptr<qv::proc::Child> child;
        std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
        std::shared_ptr<std::condition_variable> cv = std::make_shared<std::condition_variable>();
        std::shared_ptr<std::vector<std::string>> out = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<std::vector<std::string>> err = std::make_shared<std::vector<std::string>>();

        std::optional<std::string> wait_line(bool stdout_stream, std::string_view contains, std::chrono::milliseconds limit = 15s)
        {
            std::unique_lock lock(*m);
            std::optional<std::string> found;
            cv->wait_for(lock, limit, [&] {
                for (const auto& l : stdout_stream ? *out : *err)
                    if (l.find(contains) != std::string::npos) {
                        found = l;
                        return true;
                    }
                return false;
            });
            return found;
        }
    };
    Running start(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        Running r;
        auto o = options(std::move(args), std::move(extra));
        o.on_line = [m = r.m, cv = r.cv, out = r.out, err = r.err](qv::proc::Stream s, std::string line) {
            std::lock_guard lock(*m);
            (s == qv::proc::Stream::Stdout ? *out : *err).push_back(std::move(line));
            cv->notify_all();
        };
        auto c = qv::proc::spawn(std::move(o));
        EXPECT_TRUE(c);
        r.child = std::move(*c);
        return r;
    }
    static qv::Json info(Running& r)
    {
        auto line = r.wait_line(true, "\"port\"");
        EXPECT_TRUE(line);
        return qv::parse_json(line.value_or("{}")).value_or(qv::Json::object());
    }
    std::string peer(int port)
    {
        qv::proc::SpawnOptions o;
        o.program = "node";
        o.args = { (qv::testing::source_root() / "tests" / "pairing" / "phone_peer.mjs").string(), std::to_string(port) };
        auto out = qv::proc::run_capture(std::move(o), 30s);
        EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error().message);
        return out ? out->stdout_text : "";
    }
};

TEST_F(PairProgram, ExitCodesAndMessages)
{
    struct Row {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string stderr_text;
    };
    stdfs::create_directories(dir / "bad");
    std::ofstream(dir / "bad" / "identity.json") << "{\"instance_id\": 5}";
    for (const auto& r : std::vector<Row> {
             { { "--port", "80" }, {}, 1, "[quorvane-pair] --port value '80' is not a valid integer in 1024-65535 (use 0 for OS-assigned)\n" },
             { { "--port", "65536" }, {}, 1, "[quorvane-pair] --port value '65536' is not a valid integer in 1024-65535 (use 0 for OS-assigned)\n" },
             { { "--port", "-1" }, {}, 1, "[quorvane-pair] --port value '-1' is not a valid integer in 1024-65535 (use 0 for OS-assigned)\n" },
             { { "--port=8080" }, {}, 1, "[quorvane-pair] unknown flag: --port=8080\n\nRun with --help for usage.\n" },
             { { "--port" }, {}, 1, "[quorvane-pair] flag --port requires a value\n\nRun with --help for usage.\n" },
             { { "--identity-file", "x", "--ephemeral-identity" }, {}, 1, "[quorvane-pair] --identity-file and --ephemeral-identity are mutually exclusive\n" },
             { { "--log-level", "verbose" }, {}, 1, "[quorvane-pair] --log-level value 'verbose' is not recognized (use silent|info|debug)\n" },
             { {}, { { "QUORVANE_PAIR_PORT", " 8080 " } }, 1, "[quorvane-pair] --port value ' 8080 ' is not a valid integer in 1024-65535 (use 0 for OS-assigned)\n" },
             { { "--identity-file", (dir / "bad" / "identity.json").string() }, {}, 3, "[quorvane-pair] identity error: " },
             { { "--ephemeral-identity", "--bind", "tailnet" }, {}, 2, "[quorvane-pair] --bind tailnet is not yet implemented in quorvane-pair v0.0.1. Tailscale state-file parsing is a follow-up. Please use --bind loopback (the default) for now.\n" },
         }) {
        auto out = run(r.args, r.env);
        EXPECT_EQ(out.status.code, r.code) << (r.args.empty() ? "" : r.args[0]);
        EXPECT_TRUE(out.stderr_text.starts_with(r.stderr_text)) << out.stderr_text;
        EXPECT_EQ(out.stdout_text, "");
    }
    auto help = run({ "--help" });
    EXPECT_EQ(help.status.code, 0);
    EXPECT_NE(help.stderr_text.find("Usage: quorvane-pair [OPTIONS]\n"), std::string::npos);
    auto version = run({ "-V" });
    EXPECT_EQ(version.status.code, 0);
    EXPECT_TRUE(version.stdout_text.starts_with("quorvane-pair ")) << version.stdout_text;

    // --bind lan: exit 2 after the identity was loaded and registration tried.
    auto lan = run({ "--bind", "lan" });
    EXPECT_EQ(lan.status.code, 2);
    EXPECT_NE(lan.stderr_text.find("[quorvane-pair] --bind lan is not yet implemented in quorvane-pair v0.0.1."), std::string::npos);
    EXPECT_NE(lan.stderr_text.find("Tracked in the Week 2.5+ backlog.\n"), std::string::npos);
    EXPECT_TRUE(stdfs::exists(dir / "data" / "com.brenmoor.quorvane" / "pairing" / "identity.json"));
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST_F(PairProgram, DefaultIdentityRegistersAndANodePhonePairs)
{
    auto p = start({ "--print-info" });
    auto j = info(p);
    auto path = dir / "data" / "com.brenmoor.quorvane" / "pairing" / "identity.json";
    EXPECT_EQ(j["identity_path"], path.string());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto id = qv::pairing::load_identity_from(path).value().value();
    EXPECT_EQ(j["public_key"], id.desktop_pubkey_b64);
    EXPECT_EQ(j["fingerprint"], id.fingerprint);
    int port = j["port"].get<int>();
    auto listening = p.wait_line(false, "pairing HTTP server listening on 127.0.0.1:");
    ASSERT_TRUE(listening);
    EXPECT_NE(listening->find(fmt::format("127.0.0.1:{} (preferred=0)", port)), std::string::npos);
    EXPECT_EQ(cloud.requests("PUT", "/v1/users/me/desktops/" + id.instance_id).size(), 1u);

    auto health = qv::pairing::testing::exchange(port, "GET /pair/health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(health.body, fmt::format(R"({{"bound_port":{},"instance_id":"{}","ok":true}})", port, id.instance_id));

    auto answer = qv::parse_json(peer(port)).value_or(qv::Json());
    EXPECT_EQ(answer["status"], 200) << answer.dump();
    EXPECT_EQ(answer["secret_len"], 32);
    EXPECT_EQ(answer["flipped_session_id_opens"], false);
    EXPECT_EQ(cloud.requests("POST", "/v1/users/me/desktops/" + id.instance_id + "/paired-devices").size(), 1u);

    // SIGINT ends it cleanly.
    ASSERT_TRUE(p.child->kill_group(SIGINT));
    auto status = p.child->wait_for(10s).value();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 0);
}

TEST_F(PairProgram, EphemeralIdentityPortAndIdentityFile)
{
    // Ephemeral: no file, no cloud call, pairing refused as not initialised.
    {
        auto p = start({ "--ephemeral-identity", "--print-info" });
        auto j = info(p);
        EXPECT_EQ(j["identity_path"], "(ephemeral)");
        EXPECT_FALSE(stdfs::exists(dir / "data"));
        EXPECT_TRUE(cloud.requests().empty());
        auto refused = qv::parse_json(peer(j["port"].get<int>())).value();
        EXPECT_EQ(refused["status"], 503);
        EXPECT_EQ(refused["error"], "not_initialized");
        ASSERT_TRUE(p.child->kill_group(SIGTERM));
        EXPECT_EQ(p.child->wait_for(10s).value().value().code, 0);
    }
    // --port is honoured; --identity-file is the file created, restored and registered.
    int free_port = 0;
    {
        auto p = start({ "--ephemeral-identity", "--print-info" });
        free_port = info(p)["port"].get<int>();
        p.child->kill_group(SIGTERM);
        p.child->wait_for(10s);
    }
    auto file = dir / "custom" / "id.json";
    auto p = start({ "--identity-file", file.string(), "--port", std::to_string(free_port), "--print-info" });
    auto j = info(p);
    EXPECT_EQ(j["port"], free_port);
    EXPECT_EQ(j["identity_path"], file.string());
    auto id = qv::pairing::load_identity_from(file).value().value();
    auto puts = cloud.requests("PUT", "/v1/users/me/desktops/" + id.instance_id);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].json()["public_key"], id.desktop_pubkey_b64);
    EXPECT_FALSE(stdfs::exists(dir / "data"));
    auto health = qv::pairing::testing::exchange(free_port, "GET /pair/health HTTP/1.1\r\n\r\n");
    EXPECT_NE(health.body.find(id.instance_id), std::string::npos);
    ASSERT_TRUE(p.child->kill_group(SIGTERM));
    EXPECT_EQ(p.child->wait_for(10s).value().value().code, 0);
}

TEST_F(PairProgram, DetachHandsTheListenerToTheChild)
{
    auto out = run({ "--ephemeral-identity", "--detach", "--print-info" });
    ASSERT_EQ(out.status.code, 0) << out.stderr_text;
    auto j = qv::parse_json(out.stdout_text).value();
    int port = j["port"].get<int>();
    auto pid_text = read(pid_file);
    ASSERT_TRUE(pid_text.ends_with("\n")) << pid_text;
    int pid = std::stoi(pid_text);
    struct stat st {};
    ::stat(pid_file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The parent has ended; the printed port is served by the child.
    auto health = qv::pairing::testing::exchange(port, "GET /pair/health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(health.status, 200) << health.raw;
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    for (int i = 0; i < 100 && stdfs::exists(pid_file); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stdfs::exists(pid_file)); // removed on the clean exit
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PairProgram, PlantedPidFileLinkIsRefused)
{
    auto victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    stdfs::create_symlink(victim, pid_file);
    auto out = run({ "--ephemeral-identity", "--detach" });
    EXPECT_EQ(out.status.code, 1);
    EXPECT_NE(out.stderr_text.find("[quorvane-pair] failed to write " + pid_file.string() + ": "), std::string::npos) << out.stderr_text;
    EXPECT_EQ(read(victim), "keep me");
    // A hard link to someone else's file is refused too.
    stdfs::remove(pid_file);
    stdfs::create_hard_link(victim, pid_file);
    out = run({ "--ephemeral-identity", "--detach" });
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(read(victim), "keep me");
}

} // namespace
