/*
 * Covers the calendar requests other than the event listing: a function turns its arguments into a
 * path and, where needed, a JSON body, hands both to send() and decodes the returned text into
 * records. Where an answer is decoded, where() first fixes the base URL, so the request and any
 * decoding error name the same URL. Failures from send() pass through TRY unchanged, while
 * decoding failures get a "parse URL:" prefix here.
 */
#include "calendar/client.h"

#include <fmt/format.h>

#include "core/args.h"

namespace qv::calendar {
namespace {

// A request's client with its base URL kept, its path and the URL the answer's texts name.
struct Where {
    cloud::Client at;
    std::string path;
    std::string url;
};

Where where(const cloud::Client& cloud, std::string path)
{
    auto at = cloud.pinned();
    // Built while `at` and `path` still hold their values; the return below moves both away.
    auto url = at.url(path);
    return Where { std::move(at), std::move(path), std::move(url) };
}

Result<Json> parse_answer(const std::string& url, const std::string& body, bool want_array)
{
    auto doc = parse_json(body);
    if (!doc)
        return failf("parse {}: Failed to read JSON: {}", url, doc.error().message);
    // Only many() asks for this test. one() passes false and leaves a wrong shape to read_record,
    // whose text it then prefixes with the URL.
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
    // Records keep the order of the answer. The first bad one fails the whole call, so a caller
    // gets no partial list.
    for (const auto& item : doc) {
        auto v = read_record<T>(item);
        if (!v)
            return failf("parse {}: {}", url, v.error().message);
        out.push_back(std::move(*v));
    }
    return out;
}

} // namespace

Result<EventOut> qv_calendar_create_event(const cloud::Client& cloud, EventIn event)
{
    auto [at, path, url] = where(cloud, "/v1/calendars/events");
    Json body = to_body<Json>(event);
    auto answer = TRY(send(at, "POST", path, &body, true));
    return one<EventOut>(url, answer);
}

Result<EventOut> qv_calendar_update_event(const cloud::Client& cloud, int64_t event_id, EventIn event)
{
    auto [at, path, url] = where(cloud, fmt::format("/v1/calendars/events/{}", event_id));
    // Even an update carries title, start_at and end_at, which EventIn holds as plain strings;
    // unset optionals are left out.
    Json body = to_body<Json>(event);
    auto answer = TRY(send(at, "PATCH", path, &body, true));
    return one<EventOut>(url, answer);
}

Result<void> qv_calendar_delete_event(const cloud::Client& cloud, int64_t event_id)
{
    // The answer's body is dropped, so there is no URL to keep for decoding errors and no need for
    // where().
    TRY(send(cloud, "DELETE", fmt::format("/v1/calendars/events/{}", event_id), nullptr, false));
    return {};
}

Result<FreeSlotResponse> qv_calendar_find_free_slot(const cloud::Client& cloud, FreeSlotRequest request)
{
    auto [at, path, url] = where(cloud, "/v1/calendars/find_free_slot");
    Json body = to_body<Json>(request);
    auto answer = TRY(send(at, "POST", path, &body, true));
    return one<FreeSlotResponse>(url, answer);
}

Result<std::vector<CalendarOut>> qv_calendar_list_calendars(const cloud::Client& cloud)
{
    auto [at, path, url] = where(cloud, "/v1/calendars/calendars");
    auto answer = TRY(send(at, "GET", path, nullptr, true));
    return many<CalendarOut>(url, answer);
}

Result<std::vector<CategoryOut>> qv_calendar_list_categories(const cloud::Client& cloud)
{
    auto [at, path, url] = where(cloud, "/v1/calendars/categories");
    auto answer = TRY(send(at, "GET", path, nullptr, true));
    return many<CategoryOut>(url, answer);
}

} // namespace qv::calendar
