#pragma once
// What one run produced: the status, the result record written to result.json, and the
// reading of the companion client's answer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/process.h"

namespace qv::agent::worker {

enum class RunStatus { Pending, Running, Succeeded, Failed, Skipped, Cancelled };
std::string_view run_status_text(RunStatus status);

struct RunResult {
    std::optional<int64_t> exit_code;
    bool finished = false;
    std::optional<std::string> summary;
    std::optional<std::string> content;
    std::optional<std::string> error;
    std::optional<Json> usage;
    uint64_t duration_ms = 0;
    // The client wrote more than the worker reads back; what it read was cut.
    bool output_truncated = false;
};

// Succeeded only when the client was started, waited for and exited with 0.
RunStatus status_of(const RunResult& result);

// result.json: indented, keys in declared order, nothing after the closing brace.
std::string encode_result(const RunResult& result);

struct AskAnswer {
    std::optional<std::string> content;
    std::optional<Json> usage;
    std::optional<std::string> error;
    std::optional<uint64_t> duration_ms;
};
AskAnswer parse_ask_json(std::string_view stdout_text);

// The error of a run whose client failed (non-zero exit or signal) without an error in its
// answer: the end of its trimmed standard error, else the wait status described.
std::string failed_exit_error(std::string_view stderr_text, const proc::ExitStatus& status);

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_exit(const proc::ExitStatus& status);

} // namespace qv::agent::worker
