// A stand-in for qv-agent-worker: records its arguments, environment and session in
// <run dir>/stand_in.json, reports the run as succeeded to the cloud (unless
// QV_STAND_IN_REPORT=0), optionally waits QV_STAND_IN_SLEEP_MS, and writes <run dir>/done.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "agent_client/client.h"
#include "agent_client/launch.h"
#include "core/json.h"

namespace {

// Keeps an unset variable apart from an empty one: unset is recorded as JSON null, set but empty
// as "".
qv::Json env_or_null(const char* name)
{
    const char* v = std::getenv(name);
    return v ? qv::Json(v) : qv::Json(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir;
    qv::Json args = qv::Json::array();
    // Records the arguments without the program name. A repeated --run-dir takes the last value,
    // and one at the very end, with nothing after it, sets no directory.
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
        if (std::string(argv[i]) == "--run-dir" && i + 1 < argc)
            dir = argv[i + 1];
    }
    if (dir.empty())
        return 2;
    qv::Json record = {
        { "args", args },
        { "pid", ::getpid() },
        { "sid", ::getsid(0) },
        { "env", { { "VORA_JWT", env_or_null("VORA_JWT") }, { "VORA_BASE_URL", env_or_null("VORA_BASE_URL") },
                     { "QV_AGENT_RUN_ID", env_or_null("QV_AGENT_RUN_ID") }, { "QV_AGENT_MODEL", env_or_null("QV_AGENT_MODEL") },
                     { "QV_AGENT_DEVICE", env_or_null("QV_AGENT_DEVICE") } } },
    };
    {
        // The inner scope closes the file before the sleep and before done is written, so whoever
        // sees done can read a complete record.
        std::ofstream out(dir + "/stand_in.json");
        out << record.dump(2);
    }
    if (const char* ms = std::getenv("QV_STAND_IN_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(ms)));
    const char* report = std::getenv("QV_STAND_IN_REPORT");
    const char* base = std::getenv("VORA_BASE_URL");
    const char* jwt = std::getenv("VORA_JWT");
    const char* run = std::getenv("QV_AGENT_RUN_ID");
    // Only the exact value "0" turns the report off; an empty value still reports. Base URL, token
    // and run id must all be set, or the report is skipped silently.
    if ((!report || std::string(report) != "0") && base && jwt && run) {
        qv::agent_client::RunComplete body;
        body.status = "succeeded";
        body.exit_code = 0;
        body.summary = std::string("stand-in result for run ") + run;
        // Size of the summary in bytes: for run 100 that is 24 + 3 = 27.
        body.artifact_bytes = static_cast<int64_t>(body.summary->size());
        qv::cloud::Client cloud(qv::cloud::Context { .base_url = [b = std::string(base)] { return b; },
                                                     .token = qv::cloud::fixed_token(jwt),
                                                     .clock = qv::system_clock() });
        (void)qv::agent_client::complete_run(cloud, std::atoll(run), body);
    }
    std::ofstream(dir + "/done") << "";
    return 0;
}
