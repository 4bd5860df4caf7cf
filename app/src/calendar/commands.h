/*
 * Ties the calendar page's command names to the argument structs their handlers take. The
 * constants carry both the name and the argument type, and register_commands() adds one handler
 * under each of them. COMMANDS gathers the same constants for the command table, which reaches
 * them through the alias at the end.
 */
#pragma once
// The calendar page's commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "calendar/records.h"
#include "commands/declare.h"

namespace qv::calendar {

struct ListEventsArgs {
    std::string start;
    std::string end;
    // Unset, the listing request carries no calendar_id parameter at all.
    std::optional<int64_t> calendar_id;
};
QV_ARGS(ListEventsArgs, start, end, calendar_id)

struct CreateEventArgs {
    EventIn event;
};
QV_ARGS(CreateEventArgs, event)

struct UpdateEventArgs {
    // Goes into the request path, while `event` becomes the body.
    int64_t event_id = 0;
    EventIn event;
};
QV_ARGS(UpdateEventArgs, event_id, event)

struct EventIdArgs {
    int64_t event_id = 0;
};
QV_ARGS(EventIdArgs, event_id)

struct FindFreeSlotArgs {
    FreeSlotRequest request;
};
QV_ARGS(FindFreeSlotArgs, request)

inline constexpr commands::Sync<> CALENDAR_LIST_CALENDARS {"qv_calendar_list_calendars"};
inline constexpr commands::Sync<> CALENDAR_LIST_CATEGORIES {"qv_calendar_list_categories"};
inline constexpr commands::Sync<ListEventsArgs> CALENDAR_LIST_EVENTS {"qv_calendar_list_events"};
inline constexpr commands::Sync<CreateEventArgs> CALENDAR_CREATE_EVENT {"qv_calendar_create_event"};
inline constexpr commands::Sync<UpdateEventArgs> CALENDAR_UPDATE_EVENT {"qv_calendar_update_event"};
inline constexpr commands::Sync<EventIdArgs> CALENDAR_DELETE_EVENT {"qv_calendar_delete_event"};
inline constexpr commands::Sync<FindFreeSlotArgs> CALENDAR_FIND_FREE_SLOT {"qv_calendar_find_free_slot"};

// The constants differ in type, so they need a tuple, not an array. A new command needs its entry
// here as well as a handler in register_commands().
inline constexpr std::tuple COMMANDS { CALENDAR_LIST_CALENDARS, CALENDAR_LIST_CATEGORIES, CALENDAR_LIST_EVENTS,
                                       CALENDAR_CREATE_EVENT, CALENDAR_UPDATE_EVENT, CALENDAR_DELETE_EVENT,
                                       CALENDAR_FIND_FREE_SLOT };

} // namespace qv::calendar

// For the command table, under the folder's name.
namespace qv::commands::declared {
inline constexpr auto& calendar = qv::calendar::COMMANDS;
}
