#pragma once
// The calendar records besides EventOut (listing.h): the free-slot answer and the account's
// calendars and categories. What the user enters (EventIn) and the free-slot search
// (FreeSlotRequest) are command arguments, defined with the other argument records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/argument_records.h"
#include "core/json.h"

namespace qv::calendar {

using commands::EventIn;
using commands::FreeSlotRequest;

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
