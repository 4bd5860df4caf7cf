#pragma once
// qv_web_fetch: one GET through the network guard, the answer returned as text. Redirects
// are returned, not followed; a new call for the Location goes through the guard again.

#include <string>
#include <string_view>

#include "core/json.h"
#include "local/tool_result.h"
#include "net_guard/net_guard.h"

namespace tools::net_guard {

inline constexpr uint64_t FETCH_DEFAULT_MAX_BYTES = 65536;
inline constexpr uint64_t FETCH_MAX_BYTES = 5242880;
inline constexpr uint64_t FETCH_DEFAULT_TIMEOUT_MS = 15000;
inline constexpr uint64_t FETCH_MIN_TIMEOUT_MS = 100;
inline constexpr uint64_t FETCH_MAX_TIMEOUT_MS = 30000;
inline constexpr size_t FETCH_BODY_LIMIT = 10485760;

// QV_WEB_FETCH_ALLOW_PRIVATE: exactly "1", or "true" in any case.
bool allow_private_switch(const std::optional<std::string>& value);

struct FetchLimits {
    uint64_t max_bytes = FETCH_DEFAULT_MAX_BYTES;
    uint64_t timeout_ms = FETCH_DEFAULT_TIMEOUT_MS;
};
FetchLimits fetch_limits(const qv::Json& params);

// The request to the validated address only: its socket address is checked again, at the
// socket, before every connection. `url_param` is the url as the caller passed it.
local::ToolResult fetch_validated(const ValidatedTarget& target, const std::string& url_param, bool allow_private,
                                  const FetchLimits& limits);

local::ToolResult qv_web_fetch(const qv::Json& params, const GuardOptions& options = {});

} // namespace tools::net_guard
