#pragma once
// Runs one command of a local module: a fresh child process of the module's program, one JSON
// request on its standard input, its standard output read as the answer. Module programs are
// third-party code: they get the program's environment without the cloud tokens and the
// user's provider keys, an argument vector (never a shell), and their three pipes are drained
// together so a chatty or silent program cannot wedge the call.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.h"
#include "core/error.h"
#include "core/json.h"
#include "modules/registry.h"

namespace qv::modules::dispatcher {

struct RunLimits {
    // Standard output beyond this is not an answer: the call fails.
    size_t max_stdout_bytes = 16u << 20;
    size_t max_stderr_bytes = 1u << 20;
    // Told the program's pid once it runs and again (with the same pid) once it was reaped.
    std::function<void(int pid, bool running)> on_program;
};

// The request line exactly as the program reads it.
std::string request_text(std::string_view action, const Json& params);

// The environment a module program starts with: without the cloud token variables, the
// provider keys, and any entry that holds the session token `cloud` gives now.
std::vector<std::string> module_environment(const cloud::Client& cloud);

Result<OrderedJson> dispatch(const cloud::Client& cloud, const registry::Registry& registry, std::string_view command, Json params,
                             const RunLimits& limits = {});

} // namespace qv::modules::dispatcher
