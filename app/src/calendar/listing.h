#pragma once
// The calendar API's event listing: one blocking GET for the events of a time window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client.h"
#include "core/error.h"
#include "core/json.h"

namespace qv::calendar {

// One calendar event as the calendar API returns it, an object read with qv::read_record. No key
// is required: a missing key gives the default below; a null for a plain (not optional) field is
// a type error.
struct EventOut {
    int64_t id = 0;
    std::string title;
    std::string start_at;
    std::string end_at;
    std::string tz_name;
    bool all_day = false;
    std::string status;
    std::string show_as;
    int64_t calendar_id = 0;
    std::optional<int64_t> category_id;
    std::optional<std::string> category_name;
    std::optional<std::string> category_color;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<int64_t> reminder_minutes;
    std::optional<std::string> rrule;
    std::optional<int64_t> agent_task_id;
    bool agent_enabled = false;
    std::optional<Json> agent_params;

    static constexpr record::Rules RULES { .defaulted = "id title start_at end_at tz_name all_day status show_as "
                                                        "calendar_id agent_enabled",
                                           .objects_only = true };
};
QV_RECORD(EventOut, id, title, start_at, end_at, tz_name, all_day, status, show_as, calendar_id, category_id,
          category_name, category_color, description, location, reminder_minutes, rrule, agent_task_id,
          agent_enabled, agent_params)

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ ("%{:02X}").
std::string url_encode(std::string_view text);

// The calendar's wording of a failed request, one line naming the request URL: a transport
// failure ("URL: description") or an answer with an error status ("URL: message",
// "VORA_AUTH_REJECTED: URL: message" for 401/403); a missing token keeps the token's own text.
Error failure_error(const cloud::Failure& failure);

// One request of the calendar API through `cloud`, redirects refused, 15 s for the whole
// exchange: the answer's body, or the failure in the calendar's wording (nothing is sent
// without a token).
Result<std::string> send(const cloud::Client& cloud, const std::string& method, const std::string& path, const Json* body,
                         bool accept_json);

// The answer of a listing request as it came, and its URL for error texts.
struct EventListing {
    std::string url;
    std::string body;
};
Result<EventListing> fetch_event_listing(const cloud::Client& cloud, const std::string& window_start,
                                         const std::string& window_end, std::optional<int64_t> calendar_id = std::nullopt);

// GET <api>/v1/calendars/events?window_start=..&window_end=..[&calendar_id=..]. The events in
// the order of the answer, or one line of error text.
Result<std::vector<EventOut>> qv_calendar_list_events(const cloud::Client& cloud, const std::string& window_start,
                                                      const std::string& window_end,
                                                      std::optional<int64_t> calendar_id = std::nullopt);

// The same answer decoding without a request (the body of a listing and its URL for errors).
Result<std::vector<EventOut>> parse_event_list(std::string_view url, std::string_view body);

} // namespace qv::calendar
