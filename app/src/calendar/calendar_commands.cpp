// The calendar page's seven commands: one operation of the calendar client over the program's
// cloud client, answered with its records or its error text. Signed out, the cloud client's
// token check answers with the token lookup's own text before any request.

#include "calendar/calendar.h"

#include "calendar/client.h"
#include "calendar/commands.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "dispatch/reply.h"

namespace qv::calendar {
namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::reply;

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(CALENDAR_LIST_EVENTS, [](Call& call, const ListEventsArgs& a) -> ArmResult {
        return reply(qv_calendar_list_events(call.deps.cloud, a.start, a.end, a.calendar_id));
    });
    registry.add(CALENDAR_CREATE_EVENT, [](Call& call, CreateEventArgs a) -> ArmResult {
        return reply(qv_calendar_create_event(call.deps.cloud, std::move(a.event)));
    });
    registry.add(CALENDAR_UPDATE_EVENT, [](Call& call, UpdateEventArgs a) -> ArmResult {
        return reply(qv_calendar_update_event(call.deps.cloud, a.event_id, std::move(a.event)));
    });
    registry.add(CALENDAR_DELETE_EVENT, [](Call& call, const EventIdArgs& a) -> ArmResult {
        return reply(qv_calendar_delete_event(call.deps.cloud, a.event_id));
    });
    registry.add(CALENDAR_FIND_FREE_SLOT, [](Call& call, FindFreeSlotArgs a) -> ArmResult {
        return reply(qv_calendar_find_free_slot(call.deps.cloud, std::move(a.request)));
    });
    registry.add(CALENDAR_LIST_CALENDARS, [](Call& call) -> ArmResult {
        return reply(qv_calendar_list_calendars(call.deps.cloud));
    });
    registry.add(CALENDAR_LIST_CATEGORIES, [](Call& call) -> ArmResult {
        return reply(qv_calendar_list_categories(call.deps.cloud));
    });
}

} // namespace qv::calendar
