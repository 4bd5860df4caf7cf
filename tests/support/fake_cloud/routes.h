#pragma once
// The fake cloud's default routes, one file per subsystem in this folder, each defining
// `void <name>_routes(FakeCloud&)`. They are installed in the order of this list; a route added
// later wins over an earlier one whose pattern overlaps. A subsystem adds its file and one line.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_cloud.h"

// clang-format off
#define QV_FAKE_CLOUD_ROUTES(X) \
    X(account) \
    X(provider_keys) \
    X(modules) \
    X(tasks) \
    X(pairing) \
    X(agent) \
    X(workspace) \
    X(calendar)
// clang-format on

namespace qv::testing::fake_cloud {

#define QV_DECLARE_ROUTES(name) void name##_routes(FakeCloud& cloud);
QV_FAKE_CLOUD_ROUTES(QV_DECLARE_ROUTES)
#undef QV_DECLARE_ROUTES

// The times the agent service stamps on what it records: fixed ones a test can compare, or
// with `real` set (the local trial) the time of the request.
struct AgentClock {
    std::atomic<bool> real = false;
    // `fixed`, or with `real` now as "YYYY-MM-DDTHH:MM:SSZ".
    std::string stamp(const char* fixed) const;
};

// What the route files share.

// The request carries a bearer token (any token: the fake cloud checks none but its own login's).
bool authorised(const RecordedRequest& req);
// 401 {"detail": "Not authenticated"}, as the agent, note and calendar services answer.
Reply not_authenticated();
// "%XX" escapes decoded; a '%' without two hex digits stays as it is.
std::string percent_decode(std::string_view raw);
// The path's parts between slashes, as sent: "/v1/x" gives "", "v1" and "x".
std::vector<std::string_view> split_path(std::string_view path);
// The same, each percent-decoded.
std::vector<std::string> segments(std::string_view path);
// The decoded value of `name` in a query ("a=1&b=2"), or nothing.
std::optional<std::string> query_value(std::string_view query, std::string_view name);
// A reply without a body or content type (204 and the like).
Reply empty(int status);

} // namespace qv::testing::fake_cloud
