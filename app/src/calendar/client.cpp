#include "calendar/client.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/http.h"

namespace qv::calendar {
namespace {

constexpr std::chrono::seconds REQUEST_TIMEOUT { 15 };

Result<std::string> send(const std::string& jwt, const std::string& method, const std::string& url, const Json* body,
                         bool accept_json)
{
    http::Request req;
    req.method = method;
    req.url = url;
    req.timeout = REQUEST_TIMEOUT;
    // Redirects are not followed: the bearer token would go wherever they point.
    req.follow_redirects = false;
    http::add_bearer(req, jwt);
    if (accept_json)
        req.headers.emplace_back("Accept", "application/json");
    if (body) {
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = dump_compact(*body);
    }
    auto res = http::request(req);
    if (!res)
        return fail(map_http_error(url, res.error().message));
    if (res->status >= 300)
        return fail(map_http_error(url, res->status, res->body));
    return std::move(res->body);
}

Result<Json> parse_answer(const std::string& url, const std::string& body, bool want_array)
{
    auto doc = parse_json(body);
    if (!doc)
        return failf("parse {}: Failed to read JSON: {}", url, doc.error().message);
    if (want_array && !doc->is_array())
        return failf("parse {}: invalid type: {}, expected a sequence", url, describe_json_kind(*doc));
    return std::move(*doc);
}

template<typename T>
Result<T> one(const std::string& url, const std::string& body)
{
    auto doc = TRY(parse_answer(url, body, false));
    auto out = read_record<T>(doc);
    if (!out)
        return failf("parse {}: {}", url, out.error().message);
    return std::move(*out);
}

template<typename T>
Result<std::vector<T>> many(const std::string& url, const std::string& body)
{
    auto doc = TRY(parse_answer(url, body, true));
    std::vector<T> out;
    for (const auto& item : doc) {
        auto v = read_record<T>(item);
        if (!v)
            return failf("parse {}: {}", url, v.error().message);
        out.push_back(std::move(*v));
    }
    return out;
}

} // namespace

Result<EventOut> qv_calendar_create_event(const std::string& jwt, const std::string& base_url, EventIn event)
{
    auto url = fmt::format("{}/calendars/events", api_base(base_url));
    Json body = to_body<Json>(event);
    auto answer = TRY(send(jwt, "POST", url, &body, true));
    return one<EventOut>(url, answer);
}

Result<EventOut> qv_calendar_update_event(const std::string& jwt, const std::string& base_url, int64_t event_id, EventIn event)
{
    auto url = fmt::format("{}/calendars/events/{}", api_base(base_url), event_id);
    Json body = to_body<Json>(event);
    auto answer = TRY(send(jwt, "PATCH", url, &body, true));
    return one<EventOut>(url, answer);
}

Result<void> qv_calendar_delete_event(const std::string& jwt, const std::string& base_url, int64_t event_id)
{
    auto url = fmt::format("{}/calendars/events/{}", api_base(base_url), event_id);
    TRY(send(jwt, "DELETE", url, nullptr, false));
    return {};
}

Result<FreeSlotResponse> qv_calendar_find_free_slot(const std::string& jwt, const std::string& base_url, FreeSlotRequest request)
{
    auto url = fmt::format("{}/calendars/find_free_slot", api_base(base_url));
    Json body = to_body<Json>(request);
    auto answer = TRY(send(jwt, "POST", url, &body, true));
    return one<FreeSlotResponse>(url, answer);
}

Result<std::vector<CalendarOut>> qv_calendar_list_calendars(const std::string& jwt, const std::string& base_url)
{
    auto url = fmt::format("{}/calendars/calendars", api_base(base_url));
    auto answer = TRY(send(jwt, "GET", url, nullptr, true));
    return many<CalendarOut>(url, answer);
}

Result<std::vector<CategoryOut>> qv_calendar_list_categories(const std::string& jwt, const std::string& base_url)
{
    auto url = fmt::format("{}/calendars/categories", api_base(base_url));
    auto answer = TRY(send(jwt, "GET", url, nullptr, true));
    return many<CategoryOut>(url, answer);
}

} // namespace qv::calendar
