// What the route files share.

#include <charconv>
#include <chrono>
#include <ctime>

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

// Gives the route files their token check, path and query parsing, time stamp and ready-made
// replies. segments() splits with split_path() first and decodes each part afterwards, so a "%2F"
// inside an id becomes a slash in that part and doesn't split it. None of the functions changes
// shared state, so handlers can call them without a lock.
bool authorised(const RecordedRequest& req)
{
    return req.header("authorization").value_or("").starts_with("Bearer ");
}

Reply not_authenticated()
{
    return Reply::json(401, { { "detail", "Not authenticated" } });
}

std::string percent_decode(std::string_view raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Two characters must follow the '%', so a "%4" at the end of the text is copied as it is.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            unsigned v = 0;
            auto [p, ec] = std::from_chars(raw.data() + i + 1, raw.data() + i + 3, v, 16);
            // from_chars stops at the first character that is no hex digit. For "%4x" it reads 4
            // but ends one short, so the '%' stays literal.
            if (ec == std::errc() && p == raw.data() + i + 3) {
                out.push_back(static_cast<char>(v));
                i += 2;
                continue;
            }
        }
        out.push_back(raw[i]);
    }
    return out;
}

std::vector<std::string_view> split_path(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    // With <= the part after a final slash counts too: "/a/" gives "", "a" and "". Even an empty
    // path gives one part, so back() on the result is valid.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        // The parts are views into the caller's text and must not outlive it.
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::vector<std::string> segments(std::string_view path)
{
    std::vector<std::string> out;
    for (auto part : split_path(path))
        out.push_back(percent_decode(part));
    return out;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name)
{
    size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string_view::npos)
            amp = query.size();
        auto item = query.substr(start, amp - start);
        // The '=' has to follow the name directly, so "calendar_id" matches neither
        // "calendar_idx=2" nor a bare "calendar_id". The first match wins, and "calendar_id="
        // gives an empty string, not nullopt.
        if (item.starts_with(name) && item.size() > name.size() && item[name.size()] == '=')
            return percent_decode(item.substr(name.size() + 1));
        start = amp + 1;
    }
    return std::nullopt;
}

std::string AgentClock::stamp(const char* fixed) const
{
    if (!real)
        return fixed;
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // gmtime_r fills this local struct, while gmtime would share one buffer between threads.
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Reply empty(int status)
{
    Reply r;
    r.status = status;
    r.content_type.clear();
    return r;
}

} // namespace qv::testing::fake_cloud
