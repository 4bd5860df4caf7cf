// The web fetch of quorvane-tools.exe under wine: quorvane-web-fetch.exe beside it fetches from
// the Linux build's fake cloud on loopback, and the network guard refuses loopback unless
// QV_WEB_FETCH_ALLOW_PRIVATE says otherwise, as on Linux.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "support/skip.h"

namespace {

using namespace std::chrono_literals;

// A status of -1 marks a run that gave no exit code or never started, so it matches neither the 0
// nor the 1 the test expects.
struct Ran {
    int status = -1;
    std::string out, err;
};

Ran fetch(const std::string& url, bool allow_private)
{
    qv::proc::SpawnOptions o;
    o.program = (qv::proc::current_exe()->parent_path() / "quorvane-tools.exe").string();
    o.args = { "qv_web_fetch", qv::dump_compact(qv::Json { { "url", url } }) };
    // The guarded case removes the variable by name, so a value set in the tests' own environment
    // cannot open loopback for the child.
    o.env = allow_private ? qv::env::child_environment({ { "QV_WEB_FETCH_ALLOW_PRIVATE", "1" } })
                          : qv::env::child_environment({}, { "QV_WEB_FETCH_ALLOW_PRIVATE" });
    auto run = qv::proc::run_capture(std::move(o), 60s);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function; the
    // empty result below takes its place.
    EXPECT_TRUE(run && !run->timed_out);
    if (!run)
        return {};
    std::string err = run->stderr_text;
    // With no newline, find gives npos and npos + 1 wraps to 0, so nothing is erased and the text
    // stays whole.
    err.erase(0, err.find('\n') + 1); // the banner
    return { run->status.code.value_or(-1), run->stdout_text, err };
}

TEST(WindowsWebFetch, FetchesThroughItsOwnProgramBehindTheGuard)
{
    const char* base_env = std::getenv("QV_FAKE_CLOUD_URL");
    if (!base_env)
        QV_SKIP() << "no fake cloud: the Linux build's bin/qv-fake-cloud is missing";
    std::string base = base_env;

    Ran ok = fetch(base + "/probe", true);
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(ok.out.starts_with("HTTP 200\nContent-Type: text/plain")) << ok.out;
    EXPECT_TRUE(ok.out.ends_with("\n\nprobe answered")) << ok.out;

    Ran missing = fetch(base + "/none", true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "qv_web_fetch: HTTP 404 for " + base + "/none (Not Found)\n");

    for (std::string url : { base + "/probe", std::string("http://0x7f000001/") }) {
        Ran blocked = fetch(url, false);
        EXPECT_EQ(blocked.status, 1);
        EXPECT_TRUE(blocked.err.starts_with("qv_web_fetch: blocked destination 127.0.0.1 (loopback).")) << url << ": " << blocked.err;
    }
}

} // namespace
