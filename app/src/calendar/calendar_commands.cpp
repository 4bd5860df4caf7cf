// The calendar page's seven commands: one operation of the calendar client over the program's
// cloud client, answered with its records or its error text. Signed out, the cloud client's
// token check answers with the token lookup's own text before any request.

#include "calendar/calendar.h"

#include "calendar/client.h"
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
    registry.add("qv_calendar_list_events", [](Call& call) -> ArmResult {
        auto start = TRY(call.args.text("start"));
        auto end = TRY(call.args.text("end"));
        auto calendar_id = TRY(call.args.opt_i64("calendarId"));
        return reply(qv_calendar_list_events(call.deps.cloud, start, end, calendar_id));
    });
    registry.add("qv_calendar_create_event", [](Call& call) -> ArmResult {
        auto event = TRY(call.args.record<EventIn>("event"));
        return reply(qv_calendar_create_event(call.deps.cloud, std::move(event)));
    });
    registry.add("qv_calendar_update_event", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.i64("eventId"));
        auto event = TRY(call.args.record<EventIn>("event"));
        return reply(qv_calendar_update_event(call.deps.cloud, id, std::move(event)));
    });
    registry.add("qv_calendar_delete_event", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.i64("eventId"));
        return reply(qv_calendar_delete_event(call.deps.cloud, id));
    });
    registry.add("qv_calendar_find_free_slot", [](Call& call) -> ArmResult {
        auto request = TRY(call.args.record<FreeSlotRequest>("request"));
        return reply(qv_calendar_find_free_slot(call.deps.cloud, std::move(request)));
    });
    registry.add("qv_calendar_list_calendars", [](Call& call) -> ArmResult {
        return reply(qv_calendar_list_calendars(call.deps.cloud));
    });
    registry.add("qv_calendar_list_categories", [](Call& call) -> ArmResult {
        return reply(qv_calendar_list_categories(call.deps.cloud));
    });
}

} // namespace qv::calendar
