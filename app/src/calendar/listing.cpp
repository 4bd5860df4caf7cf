#include "calendar/listing.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/text.h"
#include "core/url.h"

namespace qv::calendar {
namespace {

constexpr std::chrono::seconds REQUEST_TIMEOUT { 15 };
constexpr size_t ERROR_EXCERPT_CHARS = 300;

// Characters, not bytes: a byte cut would also split a character.
std::string excerpt(std::string_view trimmed) { return std::string(text::first_chars(trimmed, ERROR_EXCERPT_CHARS)); }

} // namespace

std::string url_encode(std::string_view text) { return url::percent_encode(text); }

std::string map_http_error(std::string_view url, std::string_view transport_failure)
{
    return fmt::format("{}: {}", url, transport_failure);
}

std::string map_http_error(std::string_view url, long status, std::string_view body)
{
    auto trimmed = text::trim_white_space(body);
    std::string message;
    if (trimmed.empty())
        message = fmt::format("HTTP {}", status);
    else
        message = cloud::answer_message(trimmed).value_or(excerpt(trimmed));
    if (status == 401 || status == 403)
        return fmt::format("VORA_AUTH_REJECTED: {}: {}", url, message);
    return fmt::format("{}: {}", url, message);
}

Result<std::vector<EventOut>> parse_event_list(std::string_view url, std::string_view body)
{
    auto doc = parse_json(body);
    if (!doc)
        return failf("parse {}: Failed to read JSON: {}", url, doc.error().message);
    if (!doc->is_array())
        return failf("parse {}: invalid type: {}, expected a sequence", url, describe_json_kind(*doc));
    std::vector<EventOut> events;
    events.reserve(doc->size());
    for (const auto& item : *doc) {
        auto e = read_record<EventOut>(item);
        if (!e)
            return failf("parse {}: {}", url, e.error().message);
        events.push_back(std::move(*e));
    }
    return events;
}

Result<std::string> send(const cloud::Client& cloud, const std::string& method, const std::string& path, const Json* body,
                         bool accept_json, http::Session* session)
{
    // Redirects are not followed (the token would go along): a 3xx is an error answer too.
    cloud::Request req;
    req.method = method;
    req.path = path;
    req.options = { .timeout = REQUEST_TIMEOUT };
    if (accept_json)
        req.headers.emplace_back("Accept", "application/json");
    if (body)
        req.json = dump_compact(*body);
    auto res = session ? cloud.send(req, *session) : cloud.send(req);
    if (res)
        return std::move(res->body);
    const auto& f = res.error();
    switch (f.kind) {
    case cloud::Failure::Kind::NoToken: return std::unexpected(f.to_error());
    case cloud::Failure::Kind::Transport: return fail(map_http_error(f.url, f.text()));
    case cloud::Failure::Kind::Status: break;
    }
    return fail(map_http_error(f.url, f.status(), f.answer.body));
}

Result<EventListing> fetch_event_listing(const cloud::Client& cloud, const std::string& window_start,
                                         const std::string& window_end, std::optional<int64_t> calendar_id,
                                         http::Session* session)
{
    auto path = fmt::format("/v1/calendars/events?window_start={}&window_end={}", url_encode(window_start), url_encode(window_end));
    if (calendar_id)
        path += fmt::format("&calendar_id={}", *calendar_id);
    auto at = cloud.pinned();
    EventListing listing;
    listing.url = at.url(path);
    listing.body = TRY(send(at, "GET", path, nullptr, true, session));
    return listing;
}

Result<std::vector<EventOut>> qv_calendar_list_events(const cloud::Client& cloud, const std::string& window_start,
                                                      const std::string& window_end, std::optional<int64_t> calendar_id,
                                                      http::Session* session)
{
    auto listing = TRY(fetch_event_listing(cloud, window_start, window_end, calendar_id, session));
    return parse_event_list(listing.url, listing.body);
}

} // namespace qv::calendar
