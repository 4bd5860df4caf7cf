// The calendar page's seven commands: the account's token and the cloud base, then one
// operation of the calendar client, answered with its records or its error text.

#include "calendar/calendar.h"

#include "account/base_url.h"
#include "calendar/client.h"
#include "dispatch/command.h"
#include "dispatch/reply.h"

namespace qv::calendar {
namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::reply;

// Signed out: the token lookup's own text, before any request.
#define TRY_JWT()                                                         \
    ({                                                                    \
        auto _qv_jwt = account::current_vora_jwt();                       \
        if (!_qv_jwt)                                                     \
            return dispatch::err_text(_qv_jwt.error().message);           \
        std::move(*_qv_jwt);                                              \
    })

} // namespace

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add("qv_calendar_list_events", [](Call& call) -> ArmResult {
        auto start = TRY(call.args.text("start"));
        auto end = TRY(call.args.text("end"));
        auto calendar_id = TRY(call.args.opt_i64("calendarId"));
        auto jwt = TRY_JWT();
        return reply(qv_calendar_list_events(jwt, account::resolve_vora_base_url(), start, end, calendar_id));
    });
    registry.add("qv_calendar_create_event", [](Call& call) -> ArmResult {
        auto event = TRY(call.args.record<EventIn>("event"));
        auto jwt = TRY_JWT();
        return reply(qv_calendar_create_event(jwt, account::resolve_vora_base_url(), std::move(event)));
    });
    registry.add("qv_calendar_update_event", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.i64("eventId"));
        auto event = TRY(call.args.record<EventIn>("event"));
        auto jwt = TRY_JWT();
        return reply(qv_calendar_update_event(jwt, account::resolve_vora_base_url(), id, std::move(event)));
    });
    registry.add("qv_calendar_delete_event", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.i64("eventId"));
        auto jwt = TRY_JWT();
        return reply(qv_calendar_delete_event(jwt, account::resolve_vora_base_url(), id));
    });
    registry.add("qv_calendar_find_free_slot", [](Call& call) -> ArmResult {
        auto request = TRY(call.args.record<FreeSlotRequest>("request"));
        auto jwt = TRY_JWT();
        return reply(qv_calendar_find_free_slot(jwt, account::resolve_vora_base_url(), std::move(request)));
    });
    registry.add("qv_calendar_list_calendars", [](Call&) -> ArmResult {
        auto jwt = TRY_JWT();
        return reply(qv_calendar_list_calendars(jwt, account::resolve_vora_base_url()));
    });
    registry.add("qv_calendar_list_categories", [](Call&) -> ArmResult {
        auto jwt = TRY_JWT();
        return reply(qv_calendar_list_categories(jwt, account::resolve_vora_base_url()));
    });
}

} // namespace qv::calendar
