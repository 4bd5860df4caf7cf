#pragma once
// The calendar records besides EventOut (listing.h): what the user enters for an event and the
// free-slot search (both command arguments, sent on to the cloud), the free-slot answer and the
// account's calendars and categories.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::calendar {

// What the user enters for a calendar event (qv_calendar_create_event, qv_calendar_update_event),
// sent on to the cloud with the set members only.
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

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst };
};
QV_RECORD(EventIn, title, start_at, end_at, tz_name, description, location, all_day, show_as, category_id, calendar_id,
          reminder_minutes, rrule, agent_task_id, agent_enabled, agent_params, clear_agent)

// The free-slot search (qv_calendar_find_free_slot), sent on to the cloud with the set members.
struct FreeSlotRequest {
    std::string window_start;
    std::string window_end;
    std::optional<int64_t> duration_minutes;
    std::optional<int64_t> work_start_hour;
    std::optional<int64_t> work_end_hour;
    std::optional<int64_t> max_results;

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst };
};
QV_RECORD(FreeSlotRequest, window_start, window_end, duration_minutes, work_start_hour, work_end_hour, max_results)

struct CalendarOut {
    int64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    bool is_default = false;
    int64_t event_count = 0;

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst,
                                           .defaulted = "is_default event_count" };
};
QV_RECORD(CalendarOut, id, name, color, is_default, event_count)

struct CategoryOut {
    int64_t id = 0;
    std::string name;
    std::string color;
    int64_t event_count = 0;

    static constexpr record::Rules RULES { .order = record::FaultOrder::OptionalFirst, .defaulted = "color event_count" };
};
QV_RECORD(CategoryOut, id, name, color, event_count)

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

    static constexpr record::Rules RULES { .defaulted = "slots slots_found busy_events_considered window_start window_end "
                                                        "caveats" };
};
QV_RECORD(FreeSlotResponse, slots, slots_found, busy_events_considered, window_start, window_end, caveats)

// The request bodies are qv::to_body<Json>(record): only the members that are set, keys in
// ascending order. The answers are read with qv::read_record.

} // namespace qv::calendar
