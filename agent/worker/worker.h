#pragma once
// One run from its run directory: read the request, run the companion client, write the
// result and the finished marker, report to the cloud.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace qv::agent::worker {

inline constexpr const char* CLIENT_NAME = "qvane";
// A run that takes longer is stopped and counts as failed.
inline constexpr std::chrono::seconds DEFAULT_CLIENT_TIME_LIMIT { 2 * 60 * 60 };
inline constexpr const char* CLIENT_TIME_LIMIT_ENV = "QV_AGENT_WORKER_TIME_LIMIT_SECONDS";
// At most this much of each log is read back into memory (the variable may only lower it).
inline constexpr size_t DEFAULT_OUTPUT_READ_LIMIT = 64u * 1024 * 1024;
inline constexpr const char* OUTPUT_READ_LIMIT_ENV = "QV_AGENT_WORKER_OUTPUT_LIMIT_BYTES";

// The run directory from the arguments after the program name.
Result<std::filesystem::path> run_dir_from_args(std::span<const std::string> args);

// The companion client: the resources folder, beside this program, resources folders
// upwards, then PATH (absolute entries only).
Result<std::filesystem::path> find_client();

// The whole run; the exit status. Messages go to standard error; the report's times are those
// of `clock`.
int worker_main(std::span<const std::string> args, Clock& clock);

} // namespace qv::agent::worker
