#pragma once
// The calendar records besides EventOut (listing.h): what the user enters (EventIn), the
// free-slot search, and the account's calendars and categories.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/args.h"
#include "core/error.h"
#include "core/json.h"

namespace qv::calendar {

struct EventIn {
    std::string title;
    std::string start_at;
    std::string end_at;
    std::optional<std::string> tz_name;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<bool> all_day;
    std::optional<std::string> show_as;
    std::optional<int64_t> category_id;
    std::optional<int64_t> calendar_id;
    std::optional<int64_t> reminder_minutes;
    std::optional<std::string> rrule;
    std::optional<int64_t> agent_task_id;
    std::optional<bool> agent_enabled;
    std::optional<Json> agent_params;
    std::optional<bool> clear_agent;
};

struct CalendarOut {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    bool is_default = false;
    int64_t event_count = 0;
};
QV_RECORD(CalendarOut, id, name, color, is_default, event_count)

struct CategoryOut {
    int64_t id = 0;
    std::string name;
    std::string color;
    int64_t event_count = 0;
};
QV_RECORD(CategoryOut, id, name, color, event_count)

struct FreeSlotRequest {
    std::string window_start;
    std::string window_end;
    std::optional<int64_t> duration_minutes;
    std::optional<int64_t> work_start_hour;
    std::optional<int64_t> work_end_hour;
    std::optional<int64_t> max_results;
};

struct FreeSlot {
    std::string start_at;
    std::string end_at;
};
QV_RECORD(FreeSlot, start_at, end_at)

struct FreeSlotResponse {
    std::vector<FreeSlot> slots;
    int64_t slots_found = 0;
    int64_t busy_events_considered = 0;
    std::string window_start;
    std::string window_end;
    std::vector<std::string> caveats;
};
QV_RECORD(FreeSlotResponse, slots, slots_found, busy_events_considered, window_start, window_end, caveats)

// Readers over a checked record (the command's argument or a service answer); their errors
// are the reader's ("missing field `title`", "invalid type: ...").
Result<EventIn> read_event_in(const RecordReader& r);
Result<FreeSlotRequest> read_free_slot_request(const RecordReader& r);
Result<CalendarOut> read_calendar(const Json& value);
Result<CategoryOut> read_category(const Json& value);
Result<FreeSlotResponse> read_free_slot_response(const Json& value);

// Field names in record order, for RecordReader.
extern const std::vector<std::string_view> EVENT_IN_FIELDS;
extern const std::vector<std::string_view> FREE_SLOT_REQUEST_FIELDS;

// Request bodies: only the members that are set, keys in ascending order.
Json event_in_body(const EventIn& event);
Json free_slot_request_body(const FreeSlotRequest& request);

} // namespace qv::calendar
