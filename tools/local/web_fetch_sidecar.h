#pragma once
// qv_web_fetch runs in a program of its own beside this one, so that only a fetch loads the
// HTTP and TLS libraries and every other tool starts without them. The program takes the
// parameters on standard input and answers as a tool does: success text on standard output
// with status 0, error text on standard error with status 1.

#include <chrono>
#include <string_view>

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::local {

inline constexpr std::string_view WEB_FETCH_PROGRAM = "quorvane-web-fetch";
// Its own bounds are 5 s for the lookup and at most 30 s for the request.
inline constexpr std::chrono::seconds WEB_FETCH_PROGRAM_TIMEOUT { 45 };

ToolResult web_fetch_in_sidecar(const qv::Json& params);

} // namespace tools::local
