// The fetch's switch and limits, apart from the HTTP client so the parser fuzz target can
// link them alone.
#include <algorithm>

#include "local/params.h"
#include "net_guard/web_fetch.h"

namespace tools::net_guard {

bool allow_private_switch(const std::optional<std::string>& value)
{
    if (!value)
        return false;
    if (*value == "1")
        return true;
    if (value->size() != 4)
        return false;
    std::string lowered = *value;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered == "true";
}

FetchLimits fetch_limits(const qv::Json& params)
{
    FetchLimits l;
    if (auto m = local::count_param(params, "max_bytes"))
        l.max_bytes = std::clamp<uint64_t>(*m, 1, FETCH_MAX_BYTES);
    if (auto t = local::count_param(params, "timeout_ms"))
        l.timeout_ms = std::clamp<uint64_t>(*t, FETCH_MIN_TIMEOUT_MS, FETCH_MAX_TIMEOUT_MS);
    return l;
}

} // namespace tools::net_guard
