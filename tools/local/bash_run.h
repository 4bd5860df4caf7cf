#pragma once
// bash_run: one command line through `sh -c`, or a `python -c` line straight to the
// interpreter, under a deadline, with the path words of the command checked first.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::local {

inline constexpr uint64_t BASH_DEFAULT_TIMEOUT_MS = 30000;
inline constexpr uint64_t BASH_MAX_TIMEOUT_MS = 60000;
inline constexpr uint64_t BASH_OUTPUT_CAP = 5242880;

// Cloud login tokens of the user; commands the model writes must not read them.
inline constexpr std::string_view TOKEN_VARIABLES[] = { "VORA_API_KEY", "VORA_JWT", "QV_AGENT_RUNNER_JWT" };

// Quoted words and `~` words of the command that look like paths, in order.
std::vector<std::string> path_candidates(std::string_view command);
// Whether the first word names python, python3 or py (case and ".exe"/".bat" aside).
bool is_interpreter_line(std::string_view command);
// Drive paths inside a `python -c '...'` script get forward slashes.
std::string rewrite_python_drive_paths(std::string_view command);
// The argument vector of the direct form, or nothing when the shell form applies.
std::optional<std::vector<std::string>> python_direct_argv(std::string_view command);

// The effective time-out: the given non-negative integer up to 60000, else 30000.
uint64_t bash_timeout_ms(const qv::Json& params);

ToolResult bash_run(const qv::Json& params);

} // namespace tools::local
