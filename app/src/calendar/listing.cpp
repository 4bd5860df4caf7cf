/*
 * Fetches the event listing and supplies the request path that the other calendar operations
 * share. send() builds a cloud request with the calendar's timeout and its own failure wording,
 * and returns the bare body. The listing is split in two steps, fetching and parsing, joined by an
 * EventListing that carries the URL along for error texts.
 */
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

Error failure_error(const cloud::Failure& f)
{
    // The order of the tests matters: a request that was never sent has no answer to read, and one
    // without an answer has no status or body worth quoting.
    if (!f.sent())
        return f.error;
    if (!f.answered())
        return Error(fmt::format("{}: {}", f.url, f.text()));
    // A body of blanks with status 502 gives "HTTP 502"; {"detail":"Busy"} gives "Busy"; a body
    // without a recognised message is quoted, cut to the excerpt length.
    auto trimmed = text::trim_white_space(f.answer.body);
    std::string message;
    if (trimmed.empty())
        message = fmt::format("HTTP {}", f.status());
    else
        message = cloud::answer_message(trimmed).value_or(excerpt(trimmed));
    if (f.auth_rejected())
        return Error(fmt::format("VORA_AUTH_REJECTED: {}: {}", f.url, message));
    return Error(fmt::format("{}: {}", f.url, message));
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
    // One unreadable event fails the whole listing, and the events read before it are dropped.
    for (const auto& item : *doc) {
        auto e = read_record<EventOut>(item);
        if (!e)
            return failf("parse {}: {}", url, e.error().message);
        events.push_back(std::move(*e));
    }
    return events;
}

Result<std::string> send(const cloud::Client& cloud, const std::string& method, const std::string& path, const Json* body,
                         bool accept_json)
{
    // Redirects are not followed (the token would go along): a 3xx is an error answer too.
    cloud::Request req;
    req.method = method;
    req.path = path;
    req.options = { .timeout = REQUEST_TIMEOUT };
    if (accept_json)
        req.headers.emplace_back("Accept", "application/json");
    // A null `body` leaves req.json unset, so prepare() adds neither a body nor a Content-Type
    // header.
    if (body)
        req.json = dump_compact(*body);
    // Travels inside the Failure, where to_error() prefers it to the cloud client's own text.
    req.wording = failure_error;
    return std::move(TRY(cloud.send(req)).body);
}

Result<EventListing> fetch_event_listing(const cloud::Client& cloud, const std::string& window_start,
                                         const std::string& window_end, std::optional<int64_t> calendar_id)
{
    // The times are encoded because a bare "+" in a query is often read as a space: "+02:00" goes
    // out as "%2B02%3A00".
    auto path = fmt::format("/v1/calendars/events?window_start={}&window_end={}", url_encode(window_start), url_encode(window_end));
    if (calendar_id)
        path += fmt::format("&calendar_id={}", *calendar_id);
    // The base URL is looked up once here, so listing.url is the address the request really goes
    // to, even if the setting changes meanwhile.
    auto at = cloud.pinned();
    EventListing listing;
    listing.url = at.url(path);
    listing.body = TRY(send(at, "GET", path, nullptr, true));
    return listing;
}

Result<std::vector<EventOut>> qv_calendar_list_events(const cloud::Client& cloud, const std::string& window_start,
                                                      const std::string& window_end, std::optional<int64_t> calendar_id)
{
    auto listing = TRY(fetch_event_listing(cloud, window_start, window_end, calendar_id));
    return parse_event_list(listing.url, listing.body);
}

} // namespace qv::calendar
